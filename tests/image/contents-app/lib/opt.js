exports.name = 'optional';
