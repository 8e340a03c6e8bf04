/*
 * Turns one HTTP GET into either a list of model ids or a coded error. The address and then the
 * key are checked before a request is built, so refused input causes no network traffic. After
 * that, failures of transport, status and parsing get different codes. The parser is strict about
 * syntax but lenient about shape, so valid JSON of another form yields an empty list and no error.
 */
#include "desktop/model_list_fetch.hpp"

#include "base/json_reason.hpp"
#include "base/timings.hpp"
#include "base/http_get.hpp"
#include "base/unicode.hpp"

namespace quorvane {

namespace {

// The cast matters where char is signed: a UTF-8 byte such as 0xC3 would be negative, count as
// below 0x20 and cause every non-ASCII id to be dropped.
bool has_control_character(std::string_view s) {
  for (char ch : s) {
    auto c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c == 0x7F) return true;
  }
  return false;
}

bool is_http_url(const std::string& url) {
  return url.rfind("http://", 0) == 0 || url.rfind("https://", 0) == 0;
}

ModelListResult failure(ModelProviderFetchError::Code code, long status = 0, std::string detail = {}) {
  return ModelListResult{{}, ModelProviderFetchError{code, status, std::move(detail)}};
}

}  // namespace

std::string ModelProviderFetchError::description() const {
  switch (code) {
    case Code::http:
      return "HTTP " + std::to_string(status);
    case Code::unsupported:
      return "fetchUnsupported";
    case Code::missingKey:
      return "missing api key";
    case Code::invalidKey:
      return "api key contains control characters";
    case Code::transport:
    case Code::notJson:
      return detail;
  }
  return detail;
}

Result<std::vector<std::string>> parse_model_list(std::string_view body) {
  std::vector<std::string> ids;
  Result<Json> j = json::parse_with_reason(body);
  if (!j) return Result<std::vector<std::string>>::error(j.error());
  if (!j->is_object()) return ids;
  auto data = j->find("data");
  if (data == j->end() || !data->is_array()) return ids;
  // An id holding a control character could not be shown or written into a
  // provider file safely; it is dropped.
  auto keep = [&ids](const std::string& id) {
    if (!has_control_character(id)) ids.push_back(id);
  };
  for (const Json& element : *data) {
    if (element.is_object()) {
      auto id = element.find("id");
      // An object whose id is missing, empty or not text falls through to the text test below,
      // fails it and is skipped.
      if (id != element.end() && id->is_string() && !id->get_ref<const std::string&>().empty()) {
        keep(id->get<std::string>());
        continue;
      }
    }
    if (element.is_string() && !element.get_ref<const std::string&>().empty()) keep(element.get<std::string>());
  }
  return ids;
}

ModelListResult fetch_model_list(const std::string& models_url, const std::optional<std::string>& api_key) {
  using Code = ModelProviderFetchError::Code;
  if (models_url.empty() || !is_http_url(models_url)) return failure(Code::unsupported);
  // Trimmed as the model-provider store trims a key it saves, so a pasted key
  // that saves also fetches.
  std::string key = unicode::trim(api_key.value_or(""), unicode::TrimSet::whitespace);
  if (key.empty()) return failure(Code::missingKey);
  // Checked after the trim, so a tab at the end is forgiven while one inside the key is refused. A
  // line break let through would end the Authorization header early.
  if (has_control_character(key)) return failure(Code::invalidKey);

  HttpGetRequest request;
  request.url = models_url;
  request.headers = {{"Accept", "application/json"}};
  request.credential_headers = {{"Authorization", "Bearer " + key}};
  request.timeout = timings().model_list_request;
  Result<HttpGetReply> reply = http_get(request);
  if (!reply) {
    // The error text itself selects the code, so this literal must match the one http_get returns.
    if (reply.error() == "unsupported URL") return failure(Code::unsupported);
    return failure(Code::transport, 0, reply.error());
  }
  // Other success statuses fail too: a 204 is reported as "HTTP 204".
  if (reply->status != 200) return failure(Code::http, reply->status);
  Result<std::vector<std::string>> ids = parse_model_list(reply->body);
  if (!ids) return failure(Code::notJson, 0, ids.error());
  return ModelListResult{std::move(*ids), std::nullopt};
}

}  // namespace quorvane
