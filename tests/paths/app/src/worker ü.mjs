import { parentPort } from "node:worker_threads";
parentPort.postMessage("a worker module with a space in its name");
