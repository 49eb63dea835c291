// A corpus's documents read back (docs/corpus.md, "The output folder"): its
// manifest corpus.json and each result's source.json, the entry of its input.
// Both are read through the typed layer (document.h): every field's presence,
// JSON type and range, and their agreement, checked here for every host; any
// other shape is refused as Error(id) naming the file and the field
// ("out/corpus.json: files[3].status must be done or failed, not 'ok'").
#ifndef EARSTAGE_ENGINE_CORPUS_H
#define EARSTAGE_ENGINE_CORPUS_H

#include <string>

#include "engine/document.h"

namespace earstage::engine {

// Checks one input's entry: input (an absolute path), output (a result
// folder's name: a base name in letters, digits, '_', '.' and '-', then '-'
// and 16 hex digits), status "done" or "failed", chain_sha256,
// earstage_version, finished (a UTC time); for "done" also bytes, mtime,
// mtime_ns, sha256, format, channels, fs, frames, duration (frames / fs),
// taps (name: [rows, channels]), seconds, threads and worker; for "failed"
// identifier and message (and bytes, mtime, mtime_ns, sha256, seconds when
// they are there). Keys of other versions are let be.
void check_corpus_entry(const Field& entry);

// Checks corpus.json's text, named `name` in refusals: format
// "earstage-corpus", format_version 1, earstage_version, chain (an object),
// chain_sha256, created and updated (UTC times), files (entries, no two of
// one output).
void check_corpus_manifest(const std::string& text, const std::string& name,
                           const std::string& id);

// Reads `folder`/corpus.json, a regular file of its own, and checks it as
// above: its text.
std::string read_corpus_manifest(const std::string& folder,
                                 const std::string& id);

// Reads the result folder `folder` of a corpus as a rerun takes it: a folder
// (not a link to one), its source.json, a regular file of its own, an entry of
// status "done" whose output is the folder's name; and its manifest.json,
// checked as a reader checks it (read_manifest), which must be complete and
// agree with the entry (frames, fs, channels and every tap's rows and channels,
// in order). Returns source.json's text.
std::string read_corpus_source(const std::string& folder,
                               const std::string& id);

}  // namespace earstage::engine

#endif
