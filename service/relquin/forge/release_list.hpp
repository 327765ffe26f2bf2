// The release list of the release repository, every page of it.
//
// The server answers a list request with one page of releases (newest
// first) and tells the number of all releases in the header
// "X-Total-Count". fetch_release_list makes the first request exactly as
// every caller always has:
//
//     requests.get(url, headers=headers, timeout=10, stream=True)
//
// applies the caller's status rule, reads the body (reply_body.hpp) and
// parses it with json(). When that body is a list and the reply carries
// "X-Total-Count" (read as the host's int() reads a text) larger than the
// number of entries received, it asks for the following pages with url +
// "?page=N&limit=L" (N = 2, 3, ...; L = the number of entries of the first
// page), with the same headers, time-out and status rule, until that many
// entries are held or a page comes back empty. A later page whose body is
// not a list raises TypeError. Without the header (or with one that int()
// refuses) exactly one request is made.
//
// All pages together are one exchange within kListLimit
// (exchange_limits.hpp): 10 seconds from the first request's start to the
// last page's last byte (requests.exceptions.ReadTimeout past them, the
// replies' heads included), 16 MiB of bodies (ValueError naming that limit)
// and at most kMostListPages pages.
//
// Every name (requests, and whatever the responses offer) is found at the
// moment of use, through the module's namespace.
#pragma once

#include "common/object.hpp"

namespace morvath::relquin {

enum class StatusRule {
  // A reply counts only with status_code == 200 (the host's ==); any other
  // status refuses the list without raising.
  kOnly200,
  // response.raise_for_status() on every reply: an error status raises.
  kRaiseForStatus,
};

enum class ListOutcome {
  kListed,   // *releases holds the list
  kRefused,  // a reply failed the kOnly200 rule; no exception is set
  kFailed,   // an exception is set
};

// GETs the release list at `url` (see server_settings.hpp for the address
// and the headers). On kListed, *releases is the first page's parsed body
// itself when no further page was asked for (whatever JSON value it is), or
// else a new list of all entries in the server's order.
ListOutcome fetch_release_list(Handle module, Handle url, Handle headers, StatusRule rule,
                               Object* releases);

}  // namespace morvath::relquin
