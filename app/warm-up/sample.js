// A small script for the image maker's warm-up run of uglifyjs -c -m.
(function (root) {
  'use strict';
  var counters = {};
  function count(name, step) {
    var value = (counters[name] || 0) + (step === undefined ? 1 : step);
    counters[name] = value;
    return value;
  }
  var words = ['alpha', 'beta', 'gamma', 'beta'];
  for (var i = 0; i < words.length; i++) {
    if (count(words[i]) > 1) root.repeated = words[i];
  }
  root.total = Object.keys(counters).reduce(function (sum, key) { return sum + counters[key]; }, 0);
  class Box { constructor(v) { this.v = v; } get double() { return this.v * 2; } }
  root.box = new Box(root.total).double;
})(typeof globalThis !== 'undefined' ? globalThis : this);
