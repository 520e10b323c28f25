// The commit protocol. The plan (the transaction's rows that change
// something) is written to the store with the state "committing", durably,
// before anything touches a folder; each row carries 128 random bits, its
// tag, which name its temporary entries (SetAside.h). Then
//   journals: in each folder where entries are moved or go under temporary
//            names, a file .varnel-txn-<tag>-j (the folder's first such row)
//            lists each of them with its real name and identity (and a moved
//            one's final name), and stays locked while the commit runs;
//   phase 1: a moved entry whose final name no row of the plan frees (no
//            other entry has to leave it first) is renamed straight there
//            with RENAME_NOREPLACE, a direct move; every other hidden entry
//            (deleted, or moved along a chain or a swap) is renamed to
//            .varnel-txn-<tag>-h in its folder; every new file is made
//            under its final name with O_EXCL and every new folder as
//            .varnel-txn-<tag>-n (the new entries' inodes recorded);
//   phase 2: the other moved entries and new folders are renamed to their
//            final names with RENAME_NOREPLACE (another entry under a moved
//            one's temporary name, a save carried off as below, undoes the
//            commit);
//   the hidden entries to be dropped are looked at again under their
//   temporary names: one an outsider wrote to meanwhile undoes the commit, and
//   so does another entry there (an outsider's save by rename that took the
//   name just before the rename carried it off), which the undo puts back, as
//   a recovery or a put-back does, since nobody else can know the name;
//   the touched folders are fsynced: until then a failure undoes everything,
//   after it the commit has succeeded;
//   when entries are deleted: the mark "placed", then the hidden entries that
//   were deleted are removed and the folders fsynced again;
//   the state becomes "committed".
// A failed commit is undone only once the decision is durable: the state
// "undoing", or where the store cannot be written (a full disk), a mark in
// the preallocated file beside it (UndoMarks.cpp); with neither the commit
// stays pending and the next use of the store completes it. A drop refused
// for good (permissions, a read-only mount) keeps that entry under its
// temporary name, reported, rather than the commit pending for ever.
// An entry is the one the transaction saw only while its inode, birth time (or
// generation) and, for a file, its size and times are as recorded (Identity.h):
// before anything is done any other is a conflict, and a drop keeps one that
// changed after the commit was decided, under its name where that is free.
// Which moves are direct follows from the plan alone, so a recovery knows it
// without a flag, and a plan an earlier version wrote recovers as it began: an
// entry found under its temporary name goes on from there, one still under its
// old name takes the one rename, and one at its final name is placed.
// Every step is idempotent (an entry is recognised by inode and birth time;
// a new file made before its record, as the empty file at its reserved
// name: the name was free when the transaction took it and reserved since), so
// recovery after a crash runs the same steps again; a transaction marked
// placed is only finished by its drops, since an inode freed by a drop may
// already name someone's new file, and holds no names meanwhile. A recovery
// finds a folder that moved at the path where a listing met its journal
// (Store::FolderFoundAt), by the folder's inode. A removed folder that an
// outsider filled meanwhile is put back under its name rather than holding the
// commit open.
// A first run leaves out the looks only a recovery needs (for an entry already
// under its temporary or final name, or a new one made before a crash): its
// temporary names are new and nothing of it is done yet. It still looks at
// each entry, by identity, before every rename or removal of it.
// Temporary names: nobody can foresee them, so no one can plant entries to
// block a commit; a name found taken all the same (EEXIST) is left alone and
// the next, <name>.<k>, is used, told to the journal first; a recovery looks
// for the entry under each. Plans of earlier stores keep their old names.
// The journals let the folder alone say how to put back what is set aside
// when the store lost the plan (its log, its database or its folder gone): a
// listing that meets a journal (no listing shows a temporary name), or
// `txutil resolve FOLDER`, puts back each entry the journal names, found by
// inode and birth time, under its old name: moved entries already placed go
// back too, and an empty file or folder the commit made in the place of one
// is removed (unless a later line says the name holds an outsider's entry, as
// an undo that found it taken writes), as is a new entry the undo could not
// remove (its folder made read-only meanwhile; the undo names it in the kept
// journal), while it is that entry and empty. It never replaces an entry there now
// (that one is reported, both names), and leaves a journal alone while its commit may still run:
// locked, another user's, or of a store that still holds its plan. So a lost
// store gives the state before the commit (new entries stay), a surviving one
// the commit whole. A journal goes before the folder sync that ends the
// commit (or its undo), so no power loss brings back one that would undo a
// finished commit; it takes no sync of its own, so it serves against kills,
// not against a power loss that also takes the store.
// Syncs per commit: the plan, the inode record (only when a new folder is
// made; new files' is written unsynced), one per touched folder, with
// deletions the mark and one more per folder, and the end mark: durable when
// nothing is deleted, so recovery never revisits entries that changed after a
// commit; after the mark "placed" written unsynced, since a recovery of a
// placed commit only repeats drops that were made and synced already.
#pragma once
#include <windef.h>

#include <cstdint>

namespace vktm {

class Store;

// Under the store's exclusive hold. 0, or ERROR_TRANSACTIONAL_CONFLICT when an
// outside change took a target name or removed a source (nothing applied, the
// transaction is rolled back), or the mapped error of a failed step (what was
// applied is undone, the transaction is rolled back).
DWORD ApplyCommit(Store& store, int64_t id);
// Completes a commit cut off in state committing, or finishes undoing one.
void Recover(Store& store, int64_t id, int state);

}  // namespace vktm
