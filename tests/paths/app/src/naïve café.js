export default "a module with non-ASCII letters in its name";
