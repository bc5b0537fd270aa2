export default "a module with a percent sign in its name";
