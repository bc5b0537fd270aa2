import { Worker } from 'node:worker_threads';
import { fileURLToPath } from 'node:url';
function run(script) {
  return new Promise((resolve, reject) => {
    const worker = new Worker(script, { workerData: 21 });
    worker.once('message', resolve);
    worker.once('error', reject);
  });
}
console.log('module worker by URL:', await run(new URL('../worker/worker.mjs', import.meta.url)));
console.log('module worker by path:', await run(fileURLToPath(new URL('../worker/worker.js', import.meta.url))));
