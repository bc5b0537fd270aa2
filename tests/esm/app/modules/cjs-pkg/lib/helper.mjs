export default 'cjs-pkg: helper.mjs';
