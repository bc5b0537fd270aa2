export default 'esm-only package';
