export default 'internal for node';
