export default 'internal default';
