// Folder handles of snapshot folders: opendir in all its forms gives the
// runtime's own Dir, over a handle that reads the folder's stored listing
// (with the mountpoints' names) instead of the system's.  Reads, closing,
// async iteration and disposal are the Dir's own.
//
// Takes from other sections: fs, path, whenBuiltinLoaded, ancestor,
// installOperation, callAncestor, insideSnapshot, insideMountpoint,
// translateNth, snapshotKind, missingCode, entryType, pathLikeText,
// systemError, FOLDER.

// The handle the Dir reads: at most bufferSize names a read, each with its
// type, or null once all are read.  Callback reads answer on a later turn
// as the system's do.
function snapshotFolderHandle(folder, names) {
  let next = 0;
  const take = (encoding, bufferSize) => {
    if (next >= names.length) return null;
    const result = [];
    const end = Math.min(names.length, next + Math.max(1, bufferSize));
    for (; next < end; next += 1) {
      const name = names[next];
      result.push(encoding === 'buffer' ? Buffer.from(name) : name,
        entryType(path.join(folder, name)));
    }
    return result;
  };
  return {
    read(encoding, bufferSize, req) {
      if (req === undefined) return take(encoding, bufferSize);
      const result = take(encoding, bufferSize);
      setImmediate(() => req.oncomplete(null, result));
      return undefined;
    },
    close(req) {
      if (req !== undefined) process.nextTick(() => req.oncomplete(null));
    },
  };
}

// The synchronous and callback forms report a folder they cannot open
// without naming it, the promise form names it.
function openSnapshotFolder(path_, options, naming = false) {
  const named = naming ? path_ : undefined;
  const kind = snapshotKind(path_);
  if (kind === null) throw systemError(missingCode(path_), 'opendir', named);
  if (kind !== FOLDER) throw systemError('ENOTDIR', 'opendir', named);
  const { getValidatedPath } = require('internal/fs/utils');
  const { Dir } = require('internal/fs/dir');
  const validated = getValidatedPath(path_);
  const names = fs.readdirSync(pathLikeText(path_));
  return new Dir(snapshotFolderHandle(pathLikeText(path_), names), validated, options);
}

function overlayOpendir(name, hasCallback) {
  ancestor[name] = fs[name];
  installOperation(name, function () {
    const path_ = arguments[0];
    if (!insideSnapshot(path_)) return callAncestor(name, arguments);
    if (insideMountpoint(path_) !== null) {
      return callAncestor(name, translateNth(arguments, 0, path_));
    }
    if (!hasCallback) return openSnapshotFolder(path_, arguments[1]);
    const cb = typeof arguments[1] === 'function' ? arguments[1] : arguments[2];
    require('internal/validators').validateFunction(cb, 'callback');
    const options = typeof arguments[1] === 'function' ? undefined : arguments[1];
    let dir;
    try {
      dir = openSnapshotFolder(path_, options);
    } catch (error) {
      process.nextTick(cb, error);
      return undefined;
    }
    process.nextTick(cb, null, dir);
    return undefined;
  });
}

overlayOpendir('opendirSync', false);
overlayOpendir('opendir', true);

whenBuiltinLoaded('internal/fs/promises', ({ exports: promises }) => {
  const own = promises.opendir;
  promises.opendir = async function opendir(path_, options) {
    if (!insideSnapshot(path_)) return own(path_, options);
    if (insideMountpoint(path_) !== null) return own(translate(path_), options);
    return openSnapshotFolder(path_, options, true);
  };
});
