exports.secret = 1;
