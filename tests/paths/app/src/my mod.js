export default "a module with a space in its name";
