// Where a path's links lead. Windows and the native build each have their
// own way to ask; this is the one name both answer to.
#pragma once

// The absolute path that path's symbolic links and junctions lead to, as a
// heap string the caller releases with ReleaseBytes, or nullptr; *loop is
// set when they lead round and never end.
wchar_t *ResolveFinalPath(const wchar_t *path, bool *loop);
// What a symbolic link or junction says it leads to, as stored (relative
// or absolute), as a heap string the caller releases with ReleaseBytes, or
// nullptr when path is no link or the system will not say.
wchar_t *ReadLinkText(const wchar_t *path);
