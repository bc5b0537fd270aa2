import { parentPort, workerData } from 'node:worker_threads';
parentPort.postMessage(`${workerData + 1} ${import.meta.filename.split('/').slice(-2).join('/')}`);
