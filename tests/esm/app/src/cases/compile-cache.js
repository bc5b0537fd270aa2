import module from 'node:module';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
// The runtime's own compile cache, switched on at run time: modules loaded
// afterwards are compiled through it, from the snapshot as from disk.
const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'esm-app-compile-cache-'));
try {
  const { status } = module.enableCompileCache(dir);
  console.log('enabled:', status === module.constants.compileCacheStatus.ENABLED);
  const { value } = await import('../data/cached-later.js');
  module.flushCompileCache();
  console.log('module:', value, 'cache written:', fs.readdirSync(dir).length > 0);
} finally {
  fs.rmSync(dir, { recursive: true, force: true });
}
