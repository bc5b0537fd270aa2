module.exports = "a script with a space and non-ASCII letters in its name: " + require("./my mod.cjs");
