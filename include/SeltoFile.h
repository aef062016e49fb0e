/*
 * SeltoFile.h: the durable replacement of a file, the library's one piece of file-system code.
 *
 * A SeltoFile is an output stream that stands for the whole new text of a file. It writes into a
 * temporary file beside the target, named ".<name>.tmp-XXXXXX" in the target's directory for a
 * target named "<name>" (a last name component too long to take the mark is cut first), and only
 * SeltoFileCommit puts that file in the target's place: flushed, synced to storage, renamed over
 * the target, and the directory synced, so that a power cut cannot undo a commit that returned.
 * Until the rename, and whenever anything fails before it, the old file stays as it was and the
 * temporary file goes.
 *
 * The target is the file that SeltoFileTargetPath names: along a chain of symbolic links, the
 * file they lead to (which need not exist yet), so a link keeps pointing at the file it named and
 * two paths of one file have their temporary files in one place. The new file gets the old
 * one's permission bits and, where the system lets the caller give it away, its owner; a new file
 * gets 0666 less the umask. A target that exists but is not a regular file (a device, a pipe) is
 * opened and written in place, without a temporary file or a sync; a directory is refused.
 *
 * Bytes go onto the stream two ways, which may be mixed: SeltoFileWrite for text the caller holds
 * (copied into the stream's own buffer, the cheap path for many small pieces), and the standard
 * FILE * of SeltoFileStream for every ordinary writer (XmlFilePrint, fputs, fprintf).
 *
 * Failures come back as errno values, for the caller to report as "<file>: <strerror>" or in its
 * own words; nothing here prints, reports through the error module or ends the process. One
 * stream is used by one thread at a time; there is no process-wide state. Past its first
 * megabytes, a durable file's writes are made by a thread of the stream's own, which the commit
 * and the abandon end before they return; its failures come back from the commit as any other.
 */
#ifndef SELTO_SELTOFILE_H
#define SELTO_SELTOFILE_H

#include <stddef.h>
#include <stdio.h>

/* A durable output stream; its fields are private to the library. */
typedef struct SeltoFile_Struct SeltoFile;

/* 1 when `name` (a last name component) is one that the temporary files of a target whose last
 * name component is `targetName` take (".<targetName>.tmp-" and six letters or digits), else 0
 * (also for null): what a clean-up of the files that killed writers left may remove. */
int SeltoFileIsTemporaryName(const char *name, const char *targetName);

/* The path of the file that replacing `path` replaces: along the chain of symbolic links that the
 * last name component starts, the file they lead to (which need not exist), in the canonical form
 * of its directory (realpath: absolute, every link, "." and ".." resolved). Two paths that reach
 * one file, through links or not, give one result. A heap string the caller frees, or null with
 * errno: EINVAL for null, ENOENT for "" or a directory that does not exist, EISDIR for a path
 * that ends in "/", "." or "..", ELOOP for a chain of links that does not end. */
char *SeltoFileTargetPath(const char *path);

/* Opens the stream that is to replace `path`. Null when it cannot be opened, with errno saying
 * why (for example EACCES for a target that may not be written, EISDIR for a directory, the
 * reason the temporary file could not be made in the target's directory, ELOOP for a chain of
 * links that does not end); a null path gives EINVAL. Nothing has been changed on disk then. */
SeltoFile *SeltoFileOpen(const char *path);

/* Appends the `length` bytes at `bytes` (NULs included) to the stream. A write that fails marks
 * the stream in error; SeltoFileCommit then fails with the reason. */
void SeltoFileWrite(SeltoFile *file, const char *bytes, size_t length);

/* Appends the text `text`; null writes nothing. */
void SeltoFilePuts(SeltoFile *file, const char *text);

/* The standard stream behind `file`, for writers that take a FILE *. Every byte handed to
 * SeltoFileWrite before the call is on it first, so take it anew after each SeltoFileWrite rather
 * than keep it across one. Valid until SeltoFileCommit or SeltoFileAbandon; never fclose it. */
FILE *SeltoFileStream(SeltoFile *file);

/* Ends the stream and puts the new text in the target's place: flushes it, syncs the file's
 * storage, closes it, renames it over the target and syncs the directory (a target written in
 * place is only flushed and closed). Returns 0 when the target durably holds every byte written;
 * otherwise the errno value of the first failure (also left in errno), with the target as it was
 * and the temporary file removed, except when only the directory's sync failed: the target then
 * holds the new text, which a power cut may still undo. `file` is released either way. */
int SeltoFileCommit(SeltoFile *file);

/* Ends the stream without replacing anything: closes and removes the temporary file and releases
 * `file`. A target written in place keeps what already reached it. Null is a harmless no-op. */
void SeltoFileAbandon(SeltoFile *file);

#endif
