// Folder handles of snapshot folders: opendir in all its forms gives the
// runtime's own Dir over a handle that reads the folder's stored listing
// (overlay/folder_handle_openers.js, a late section installed when the Dir
// class is first loaded).
//
// Takes from other sections: fs, path, whenBuiltinLoaded, lateSection,
// internalBinding, insideSnapshot, insideMountpoint, translate,
// snapshotKind, missingCode, entryType, pathLikeText, systemError, FOLDER.

whenBuiltinLoaded('internal/fs/dir', () => {
  lateSection('overlay/folder_handle_openers.js', () => ({
    fs, path, internalBinding, insideSnapshot, insideMountpoint, translate,
    snapshotKind, missingCode, entryType, pathLikeText, systemError, FOLDER,
  })).install();
});
