import { parentPort, workerData } from 'node:worker_threads';
import { value } from '../data/lazy.js';
parentPort.postMessage(`${workerData * 2} ${value} ${import.meta.url.split('/').slice(-2).join('/')}`);
