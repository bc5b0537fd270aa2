'use strict';

function fail() {
  throw new Error('thrown on line 4');
}

exports.fail = fail;
