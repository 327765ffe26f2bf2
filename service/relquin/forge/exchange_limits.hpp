// How long and how large each exchange with the release server may be.
//
// Every exchange is bounded as a whole, from the request's start to the
// reply's last byte, the reply's head included: a server that drips its
// status line or never ends its body costs at most these seconds and these
// bytes. The seconds are also what the HTTP client is given as its own
// time-out (`timeout=...`), which bounds each single wait for data within
// them.
//
// The release list is one exchange however many pages it comes in: one
// time, one byte budget and a number of pages for all of them together, so
// that a large "X-Total-Count" with full pages cannot run on.
#pragma once

#include <Python.h>

namespace morvath::relquin {

struct ExchangeLimit {
  long long seconds;       // the whole exchange, and the client's time-out
  Py_ssize_t most_bytes;   // the reply's greatest body; -1: the caller's bound
  const char* limit_text;  // most_bytes as messages name it
};

constexpr Py_ssize_t kSixteenMiB = Py_ssize_t{16} << 20;

// Every page of the release list together.
constexpr ExchangeLimit kListLimit = {
    10, kSixteenMiB, "16 MiB (16777216 bytes), the most a release list may hold in all its pages"};
constexpr Py_ssize_t kMostListPages = 1000;

// The release creation's reply (one release).
constexpr ExchangeLimit kCreateLimit = {
    10, kSixteenMiB, "16 MiB (16777216 bytes), the largest reply to a release creation"};

// The archive's upload, sending included; its reply is not used, only read
// to its end within the creation's bound.
constexpr ExchangeLimit kUploadLimit = {
    60, kSixteenMiB, "16 MiB (16777216 bytes), the largest reply to an asset upload"};

// An asset's download; its body is bounded by the asset's listed size.
constexpr ExchangeLimit kDownloadLimit = {60, -1, ""};

// An asset's body held in memory (download_tar) is bounded also where its
// size is not listed or is past any that memory could hold: the server
// that sends an endless body is the one that lists the size.
constexpr Py_ssize_t kMostHeldDownloadBytes = Py_ssize_t{1} << 30;
constexpr const char* kMostHeldDownloadText =
    "1 GiB (1073741824 bytes), the most a download held in memory may hold";

}  // namespace morvath::relquin
