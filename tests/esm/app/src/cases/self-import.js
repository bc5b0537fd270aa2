import { hello, kind } from 'esm-app';
import manifest from 'esm-app/package.json' with { type: 'json' };
console.log(kind, hello(), manifest.name, manifest.type);
