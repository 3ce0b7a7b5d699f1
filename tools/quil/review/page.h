// The review page: one HTML document with its style and script, which fetches the queue from
// the server and builds every element from it as text, never as markup.
#pragma once

#include <string>

namespace quil::cli::review {

// The page, its style and script marked with the run's `nonce` for the security policy.
std::string PageHtml(const std::string& nonce);

}  // namespace quil::cli::review
