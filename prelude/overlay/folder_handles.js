// Folder handles of snapshot folders: opendir in all its forms (recursive
// walks included) gives the runtime's own Dir, over a handle that reads the
// folder's stored listing (with the mountpoints' names) instead of the
// system's.  Reads, closing, async iteration and disposal are the Dir's own.
//
// Takes from process/first.js: fs, insideSnapshot, internalBinding, path,
//   pathLikeText, whenBuiltinLoaded
// Takes from overlay/errors.js: systemError
// Takes from snapshot/mountpoints.js: insideMountpoint, translate
// Takes from snapshot/lookup.js: FOLDER, missingCode, snapshotKind
// Takes from overlay/directories.js: entryType
// Gives: nothing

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

// The folder's handle, or the error the system gives for a path it cannot
// open as a folder (named in the asynchronous forms only).
function openSnapshotFolder(path_, naming) {
  const named = naming ? path_ : undefined;
  const kind = snapshotKind(path_);
  if (kind === null) throw systemError(missingCode(path_), 'opendir', named);
  if (kind !== FOLDER) throw systemError('ENOTDIR', 'opendir', named);
  const folder = pathLikeText(path_);
  return snapshotFolderHandle(folder, fs.readdirSync(folder));
}

// The Dir class asks the folder binding for its handles at every opening
// (of the folder asked for, and of the folders below it in a recursive
// walk), so the binding's two openers are replaced when the class is first
// loaded.  The asynchronous opener takes a request to complete or the
// promise mark.
whenBuiltinLoaded('internal/fs/dir', () => {
  const dirBinding = internalBinding('fs_dir');
  const { opendir, opendirSync } = dirBinding;
  const { kUsePromises } = internalBinding('fs');

  dirBinding.opendir = function (path_, encoding, req) {
    if (!insideSnapshot(path_)) return Reflect.apply(opendir, this, arguments);
    if (insideMountpoint(path_) !== null) {
      return Reflect.apply(opendir, this, [translate(path_), encoding, req]);
    }
    if (req === undefined) return openSnapshotFolder(path_, true);
    let handle;
    let failure = null;
    try {
      handle = openSnapshotFolder(path_, true);
    } catch (error) {
      failure = error;
    }
    if (req === kUsePromises) return failure ? Promise.reject(failure) : Promise.resolve(handle);
    process.nextTick(() => (failure ? req.oncomplete(failure) : req.oncomplete(null, handle)));
    return undefined;
  };

  dirBinding.opendirSync = function (path_) {
    if (!insideSnapshot(path_)) return Reflect.apply(opendirSync, this, arguments);
    if (insideMountpoint(path_) !== null) return Reflect.apply(opendirSync, this, [translate(path_)]);
    return openSnapshotFolder(path_, false);
  };
});
