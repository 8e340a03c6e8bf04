// Fetching the list of model ids a vendor offers, with the user's API key:
// GET <models URL> with "Authorization: Bearer <key>" and
// "Accept: application/json", accepted only with status 200, read as
// {"data": [{"id": …} | "…", …]}; a body that is not JSON at all is a failed
// fetch with the parser's reason. The key goes only to the URL's own host: a
// redirect elsewhere drops it. Stateless; safe from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace quorvane {

/// Why a model list could not be fetched; `description()` is the text the
/// provider forms show.
struct ModelProviderFetchError {
  enum class Code {
    http,         ///< "HTTP <status>": any status other than 200
    unsupported,  ///< "fetchUnsupported": no such preset, or it has no list address
    missingKey,   ///< "missing api key"
    invalidKey,   ///< "api key contains control characters": refused before any request
    transport,    ///< the transport's own message (no connection, time-out, …)
    notJson,      ///< a status 200 body that is not JSON: the parser's reason
  };
  Code code = Code::transport;
  long status = 0;     ///< for `http`
  std::string detail;  ///< for `transport` and `notJson`

  std::string description() const;
  bool operator==(const ModelProviderFetchError&) const = default;
};
inline std::string describe(const ModelProviderFetchError& error) { return error.description(); }

struct ModelListResult {
  std::vector<std::string> models;
  std::optional<ModelProviderFetchError> error;
  bool ok() const { return !error.has_value(); }
};

/// The ids of a model-list reply body: the "data" array of a top-level
/// object; each element's non-empty "id" text, else the element itself when
/// it is a non-empty text; other elements are skipped. Order and duplicates
/// are kept; an id holding a C0 control character or DEL is dropped. Any
/// other JSON gives an empty list; a body that is not JSON (an empty one
/// included) fails with the parser's reason (`json::parse_with_reason`).
Result<std::vector<std::string>> parse_model_list(std::string_view body);

/// Fetches the list at `models_url` (empty, or not an http(s) URL:
/// `unsupported`) with `api_key` trimmed at both ends of tabs and Unicode
/// space separators, as the model-provider store trims a key it saves
/// (absent or empty: `missingKey`; holding CR, LF or another control
/// character: `invalidKey`). Blocks for at most the model-list time limit.
ModelListResult fetch_model_list(const std::string& models_url, const std::optional<std::string>& api_key);

}  // namespace quorvane
