export default "a module whose name holds an escape, %20, as text";
