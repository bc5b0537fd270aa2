'use strict';
// Copies a template folder out to the disk with every form of cp, and reads
// it through folder handles, file-system figures and a watcher, printing
// what it saw: run by the official node on the folder on disk and by a
// packaged executable on the same folder in its snapshot.
//
//   copy.js TEMPLATES OUT
const fs = require('fs');
const path = require('path');

const [TEMPLATES, OUT] = process.argv.slice(2);
const report = [];
const note = (name, value) => report.push([name, value]);

const typed = (entry) => entry.name + (entry.isDirectory() ? '/' : '');

(async () => {
  fs.cpSync(TEMPLATES, path.join(OUT, 'sync'), { recursive: true });
  await new Promise((resolve, reject) => fs.cp(TEMPLATES, path.join(OUT, 'callback'),
    { recursive: true }, (error) => (error ? reject(error) : resolve())));
  await fs.promises.cp(TEMPLATES, path.join(OUT, 'promise'), { recursive: true });
  // Copies that a scaffolding tool makes of single files and filtered trees.
  fs.cpSync(path.join(TEMPLATES, 'bin', 'cli.js'), path.join(OUT, 'one', 'cli.js'));
  fs.cpSync(TEMPLATES, path.join(OUT, 'filtered'), {
    recursive: true, filter: (source) => !source.endsWith('.env.example'),
  });
  try {
    fs.cpSync(TEMPLATES, path.join(OUT, 'sync'), { recursive: true, force: false, errorOnExist: true });
    note('copy onto existing files', 'no error');
  } catch (error) {
    note('copy onto existing files', [error.code, error.syscall]);
  }

  const dir = fs.opendirSync(TEMPLATES);
  const names = [];
  for (let entry = dir.readSync(); entry !== null; entry = dir.readSync()) names.push(typed(entry));
  dir.closeSync();
  note('opendirSync', [names.sort(), dir.path === TEMPLATES]);
  try {
    dir.readSync();
  } catch (error) {
    note('read after close', error.code);
  }
  const small = fs.opendirSync(path.join(TEMPLATES, 'nested'), { bufferSize: 1 });
  note('one name a read', [typed(small.readSync()), typed(small.readSync()), small.readSync()].sort());
  small.closeSync();
  const iterated = [];
  for await (const entry of await fs.promises.opendir(TEMPLATES)) {
    iterated.push([typed(entry), path.relative(TEMPLATES, entry.parentPath)]);
  }
  note('promises.opendir iterated', iterated.sort());
  const viaCallback = await new Promise((resolve, reject) => fs.opendir(TEMPLATES, (error, handle) => {
    if (error) return reject(error);
    handle.read((failure, first) => {
      if (failure) return reject(failure);
      handle.close(() => resolve(typeof first.name));
    });
  }));
  note('opendir read and close', viaCallback);
  {
    await using disposed = await fs.promises.opendir(TEMPLATES);
    note('dir disposal', typeof (await disposed.read()).name);
  }

  const figures = fs.statfsSync(TEMPLATES);
  note('statfsSync', [Object.keys(figures), figures.bsize > 0, figures.blocks > 0]);
  note('promises.statfs bigint', typeof (await fs.promises.statfs(TEMPLATES, { bigint: true })).blocks);

  const watcher = fs.watch(TEMPLATES, () => note('watch fired', true));
  watcher.unref().ref();
  await new Promise((resolve) => setTimeout(resolve, 100));
  await new Promise((resolve) => { watcher.on('close', resolve); watcher.close(); });
  note('watch closed', true);
  const file = path.join(TEMPLATES, 'README.md');
  const listener = () => note('watchFile fired', true);
  const polling = fs.watchFile(file, { interval: 20 }, listener);
  await new Promise((resolve) => setTimeout(resolve, 100));
  await new Promise((resolve) => { polling.on('stop', resolve); fs.unwatchFile(file, listener); });
  note('watchFile unwatched', polling.constructor.name);

  console.log(JSON.stringify(report));
})();
