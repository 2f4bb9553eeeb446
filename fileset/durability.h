// When and how what a set writes reaches the disk: the one place that
// decides it. Before the first move every new file, kept copy, staging
// folder, flag and record is on disk, and the record's folder too (the
// commit point); after the moves, or their undo, each folder's names.
// A file is synced through the descriptor that wrote it where the set
// still holds it, and by name only where it does not; beyond a few files,
// one call puts their whole file system on disk instead.
#ifndef TESSVANE_FILESET_DURABILITY_H
#define TESSVANE_FILESET_DURABILITY_H

#include <cstddef>

#include "fileset/set_data.h"

namespace fileset_internal {

// Up to this many files are put on disk one by one; more, with one call
// for their whole file system. Also the most written files the set keeps
// open to sync through their own descriptors.
constexpr std::size_t MOST_FILES_SYNCED_ONE_BY_ONE = 32;

// Takes the written file of a staged member: kept open for put_on_disk()
// while fewer than MOST_FILES_SYNCED_ONE_BY_ONE are, else closed now.
// False, with `error_code` set, if the close fails.
bool take_written(FileSetData& set, Member& member, FileHandle& file);

// Closes every written file the set still holds, without syncing it: for
// a set that is dropped before its commit point.
void close_written(FileSetData& set);

// Puts every new file, kept copy, staging folder, flag and record of the
// set on disk: file by file, their writeback started together so that the
// file system can commit them at once; or, for many files, with one call a
// file system where there is one, which also waits for whatever else was
// written there. Closes every written file the set held. False, with
// `error_code`, `failed_member` and `failed_folder` set, on a failure.
bool put_on_disk(FileSetData& set);

// After the moves or their undo: puts the folders' names on disk. False,
// with `error_code` and `failed_folder` set, if that fails.
bool sync_folders(FileSetData& set);

}  // namespace fileset_internal

#endif  // TESSVANE_FILESET_DURABILITY_H
