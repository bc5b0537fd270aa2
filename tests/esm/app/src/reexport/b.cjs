exports.b = 'rb';
