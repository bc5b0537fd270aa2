console.log('url:', import.meta.url);
console.log('dirname:', import.meta.dirname);
console.log('filename:', import.meta.filename);
console.log('main:', import.meta.main);
console.log('resolve dual:', import.meta.resolve('dual'));
console.log('resolve #internal:', import.meta.resolve('#internal'));
console.log('resolve missing file:', import.meta.resolve('./nope.js'));
console.log('resolve builtin:', import.meta.resolve('fs'));
