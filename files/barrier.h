// Durability barriers.
//
// The file primitives note every file they write (or whose times they set) and every directory
// whose entries they change (a creation, rename, erase, directory creation or removal in it).
// A barrier makes all of them durable: an fsync of each written file and of each changed
// directory, every result checked. Nothing flushes the whole machine: only what the program
// changed is written, and a write-back error is seen by the call that must report it.
//
// A barrier with more than kSyncEachUpTo paths to sync makes them durable with one syncfs of
// each file system that holds them instead, result checked likewise: every fsync waits for the
// disk, where one syncfs waits once. A failed syncfs names the first written file whose own
// fsync then fails, else the directory it was made through.
//
// A failed fsync is a failed write: the system may already have dropped the pages it could
// not write, so the barrier does not retry; it reports the path and the caller undoes its work.
#ifndef TARPON_FILES_BARRIER_H_
#define TARPON_FILES_BARRIER_H_

#include <cstddef>
#include <string>

#include "files/files.h"
#include "files/io_status.h"

namespace tarpon {

constexpr size_t kSyncEachUpTo = 2;

// Notes that the file at path was written (contents, length or times).
void NoteFileWritten(Files& files, const std::string& path);
// Takes a written file off the list: it is about to be erased, and its data is not needed.
void ForgetFileWritten(Files& files, const std::string& path);
// A written file not made durable yet was renamed: its data is now to be synced under to.
void MoveFileWritten(Files& files, const std::string& from, const std::string& to);
// Notes that the entry at path was created, renamed, erased or removed: its directory changed.
void NoteEntryChanged(Files& files, const std::string& path);

// Makes every written file noted in files since the last barrier durable. On failure the status
// is the first failed sync (code 101, its error number and path) and the files not synced yet
// stay noted. Once a barrier has failed, every barrier returns that failure until
// ClearBarrierFailure.
IoStatus FlushWrittenFiles(Files& files);
// FlushWrittenFiles, then makes every changed directory durable.
IoStatus Barrier(Files& files);

void ClearBarrierFailure(Files& files);
// Forgets every noted path without syncing (after a rollback that undid them).
void ForgetNotedChanges(Files& files);

}  // namespace tarpon

#endif  // TARPON_FILES_BARRIER_H_
