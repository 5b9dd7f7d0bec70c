/*
 * Sends requests to the backend and turns the outcome into a JSON object or an ApiError. get, post
 * and del all go through _send, which builds the message, waits for the headers, checks the
 * certificate, has _readBody collect the body, then decodes and parses it. publicIp is a separate
 * path over the same session that reads a plain text page. Both share _client and the optional
 * _extraCa, which is consulted when the system's CAs refuse a server. token and userAgent are read
 * when a backend request starts, so they must be set before it.
 */
#include "app/api.h"

#include <cstring>

#include "app/app_config.h"

namespace tvpn {
namespace {

using toolkit::AsyncResult;
using toolkit::GioCall;
using toolkit::GRef;

// Checked by _readBody after a chunk is added, so memory use can pass this limit by one chunk of
// at most kChunk bytes before the reply is given up.
constexpr gsize kBodyLimit = 16 * 1024 * 1024;
constexpr gsize kChunk = 64 * 1024;

// Status 0 means that no usable reply arrived. data starts as an empty object, so callers can look
// up members without a type check.
ApiError failure(int status, std::string code, std::string message) {
  return ApiError{status, std::move(code), std::move(message), Json::object()};
}

std::string statusText(int status) { return std::to_string(status); }

ApiError badResponse(int status) {
  return failure(status, "bad_response", "Unexpected answer from the server (" + statusText(status) + ").");
}

// A member's text: a string as it is, another value as its JSON text, a
// missing or null member as the fallback.
std::string memberText(const Json& object, const char* key, const std::string& fallback) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return fallback;
  if (it->is_string()) return it->get<std::string>();
  return dumpJson(*it);
}

// Which failures of sending count as "no connection".
bool offline(const GError* err) {
  // Cancellation is also in the G_IO_ERROR domain, so _send has to ask for a timeout before it
  // asks this. TLS errors have a domain of their own and keep GLib's message.
  return err->domain == G_IO_ERROR || err->domain == G_RESOLVER_ERROR;
}

// The suffix test accepts types such as "application/problem+json". The length check keeps type +
// n - 5 inside the string.
bool isJsonType(const char* type) {
  if (!type) return false;
  size_t n = std::strlen(type);
  return g_ascii_strcasecmp(type, "application/json") == 0 ||
         (n >= 5 && g_ascii_strcasecmp(type + n - 5, "+json") == 0);
}

// The reply body as UTF-8 text, by the charset its Content-Type names. JSON
// without a charset is UTF-8 (its own encoding); other types default to
// ISO-8859-1.
std::optional<std::string> decodeBody(SoupMessage* msg, const std::string& bytes) {
  GHashTable* params = nullptr;
  const char* type = soup_message_headers_get_content_type(soup_message_get_response_headers(msg), &params);
  const char* named = params ? static_cast<const char*>(g_hash_table_lookup(params, "charset")) : nullptr;
  // Copied into a std::string because a charset found in the header belongs to the params table,
  // which is freed on the next line.
  std::string charset = named ? named : (isJsonType(type) ? "UTF-8" : "ISO-8859-1");
  if (params) g_hash_table_destroy(params);
  if (g_ascii_strcasecmp(charset.c_str(), "utf-8") == 0 || g_ascii_strcasecmp(charset.c_str(), "utf8") == 0) {
    // UTF-8 input needs no conversion, but it is still validated, since g_convert is skipped and
    // the JSON parser expects valid text.
    if (!g_utf8_validate(bytes.data(), static_cast<gssize>(bytes.size()), nullptr)) return std::nullopt;
    return bytes;
  }
  gsize written = 0;
  gchar* out = g_convert(bytes.data(), static_cast<gssize>(bytes.size()), "UTF-8", charset.c_str(), nullptr,
                         &written, nullptr);
  if (!out) return std::nullopt;
  // The length comes from g_convert, so a NUL inside the body does not cut the text short.
  std::string text(out, written);
  g_free(out);
  return text;
}

bool isHttps(SoupMessage* msg) {
  const char* scheme = g_uri_get_scheme(soup_message_get_uri(msg));
  return scheme && g_ascii_strcasecmp(scheme, "https") == 0;
}

std::string bytesText(GBytes* bytes) {
  gsize n = 0;
  const char* data = static_cast<const char*>(g_bytes_get_data(bytes, &n));
  // GLib may return a null pointer for zero bytes, and std::string must not be built from null.
  return std::string(data ? data : "", n);
}

}  // namespace

// A CA file that cannot be loaded is logged and otherwise ignored: _extraCa stays null and only
// the system's CAs count, as if no file had been set.
Api::Api(const AppConfig& config)
    : _client(soup_session_new()), _baseUrl(config.apiUrl), _ipUrl(config.ipUrl) {
  if (config.caFile.empty()) return;
  GError* err = nullptr;
  _extraCa = g_tls_file_database_new(config.caFile.c_str(), &err);
  if (!_extraCa) {
    g_warning("TEMBRINVPN_CA_FILE %s: %s", config.caFile.c_str(), err->message);
    g_error_free(err);
  }
}

Api::~Api() {
  if (_extraCa) g_object_unref(_extraCa);
  g_object_unref(_client);
}

toolkit::Task<ApiResult> Api::get(std::string path) { return _send("GET", std::move(path), std::nullopt); }

toolkit::Task<ApiResult> Api::post(std::string path, std::optional<Json> body) {
  return _send("POST", std::move(path), std::move(body));
}

toolkit::Task<ApiResult> Api::del(std::string path) { return _send("DELETE", std::move(path), std::nullopt); }

// Runs one backend request from start to end. The arguments are taken by value because the
// coroutine is suspended while the network works, and a caller's temporaries could be gone by
// then.
toolkit::Task<ApiResult> Api::_send(std::string method, std::string path, std::optional<Json> body) {
  // libsoup returns null when the joined URL cannot be parsed. The base URL has no trailing slash,
  // so path is expected to begin with one.
  GRef<SoupMessage> msg(soup_message_new(method.c_str(), (_baseUrl + path).c_str()));
  if (!msg) co_return failure(0, "error", "Something went wrong.");

  SoupMessageHeaders* headers = soup_message_get_request_headers(msg.get());
  soup_message_headers_append(headers, "Accept", "application/json");
  soup_message_headers_append(headers, "User-Agent", userAgent.c_str());
  if (body) soup_message_headers_append(headers, "Content-Type", "application/json; charset=utf-8");
  if (token) soup_message_headers_append(headers, "Authorization", ("Bearer " + *token).c_str());
  if (body) {
    std::string text = dumpJson(*body);
    // g_bytes_new copies the text, so the local string may end with this block while the message
    // is still to be sent.
    GBytes* bytes = g_bytes_new(text.data(), text.size());
    soup_message_set_request_body_from_bytes(msg.get(), nullptr, bytes);  // keeps our Content-Type
    g_bytes_unref(bytes);
  }
  // The signal is raised when the normal certificate check finds errors. Without an extra CA no
  // handler is connected, and libsoup then refuses the certificate itself.
  if (_extraCa) g_signal_connect(msg.get(), "accept-certificate", G_CALLBACK(&Api::_acceptCertificate), this);

  // The limit covers the wait up to the headers. The lambda may capture by reference because the
  // locals live in the coroutine frame until the co_await is over.
  AsyncResult sent = co_await GioCall(
      [&](GCancellable* c, GAsyncReadyCallback cb, gpointer d) {
        soup_session_send_async(_client, msg.get(), G_PRIORITY_DEFAULT, c, cb, d);
      },
      headersLimitMs);
  GError* err = nullptr;
  GRef<GInputStream> in(soup_session_send_finish(_client, sent.get(), &err));
  if (!in) {
    // The order matters: a call stopped by its time limit can also end with a G_IO_ERROR, which
    // offline would report as a missing connection.
    ApiError e = sent.timedOut() ? failure(0, "timeout", "The server did not answer. Check your connection.")
                 : offline(err)  ? failure(0, "offline", "No connection to TembrinVPN. Check your internet.")
                                 : failure(0, "error", err->message);
    g_error_free(err);
    co_return e;
  }
  // Asked before the status or the body is used, so nothing from a refused server reaches the
  // caller.
  if (!_trusted(msg.get())) co_return failure(0, "error", "Unacceptable TLS certificate");

  int status = static_cast<int>(soup_message_get_status(msg.get()));
  std::optional<std::string> raw = co_await _readBody(in.get());
  if (!raw) co_return failure(0, "offline", "No connection to TembrinVPN. Check your internet.");
  std::optional<std::string> text = decodeBody(msg.get(), *raw);
  if (!text) co_return badResponse(status);
  // An empty body counts as {}, so a 204 reply is a success with an empty object and an empty 500
  // reply gets the default code and message below.
  Json value = Json::object();
  if (!text->empty()) {
    Result<Json> parsed = parseJson(*text);
    if (!parsed) co_return badResponse(status);
    value = std::move(*parsed);
  }

  if (status >= 200 && status <= 299) {
    if (value.is_object()) co_return value;
    // Success is an object for the caller in every case: a reply of [1,2] becomes {"items":[1,2]}.
    co_return Json{{"items", std::move(value)}};
  }
  if (!value.is_object()) {
    co_return failure(status, "error", "Something went wrong (" + statusText(status) + ").");
  }
  // Each member falls back on its own, so {"code":"inactive"} keeps its code and gets the default
  // message. A data member of another type is ignored.
  ApiError e = failure(status, memberText(value, "code", "error"), memberText(value, "message", "Something went wrong."));
  auto data = value.find("data");
  if (data != value.end() && data->is_object()) e.data = *data;
  // The handler runs before the error is returned, so the caller already sees the state it has
  // set. It gets an empty text, not the default message, when the reply has none.
  if (e.code == "blocked" && onBlocked) {
    auto handler = onBlocked;  // the handler may replace onBlocked
    handler(memberText(value, "message", ""));
  }
  co_return e;
}

// Collects the stream until a chunk of zero bytes marks its end. A read error and a body over
// kBodyLimit both give none, which _send reports as "offline".
toolkit::Task<std::optional<std::string>> Api::_readBody(GInputStream* in) {
  std::string body;
  for (;;) {
    AsyncResult r = co_await GioCall([&](GCancellable* c, GAsyncReadyCallback cb, gpointer d) {
      g_input_stream_read_bytes_async(in, kChunk, G_PRIORITY_DEFAULT, c, cb, d);
    });
    GError* err = nullptr;
    GBytes* chunk = g_input_stream_read_bytes_finish(in, r.get(), &err);
    if (!chunk) {
      g_error_free(err);
      co_return std::nullopt;
    }
    gsize n = g_bytes_get_size(chunk);
    body += bytesText(chunk);
    g_bytes_unref(chunk);
    if (n == 0) co_return body;
    if (body.size() > kBodyLimit) co_return std::nullopt;
  }
}

// Fetches the trace page in one call, with ipLimitMs covering headers and body together, and
// returns the value of its first usable "ip=" line.
toolkit::Task<std::optional<std::string>> Api::publicIp() {
  GRef<SoupMessage> msg(soup_message_new("GET", _ipUrl.c_str()));
  if (!msg) co_return std::nullopt;
  soup_message_headers_append(soup_message_get_request_headers(msg.get()), "Cache-Control", "no-store");
  // The address is asked after the tunnel came or went: a connection kept
  // from before would take the old path (or none) and show the old address.
  soup_message_add_flags(msg.get(), SOUP_MESSAGE_NEW_CONNECTION);
  if (_extraCa) g_signal_connect(msg.get(), "accept-certificate", G_CALLBACK(&Api::_acceptCertificate), this);
  AsyncResult r = co_await GioCall(
      [&](GCancellable* c, GAsyncReadyCallback cb, gpointer d) {
        soup_session_send_and_read_async(_client, msg.get(), G_PRIORITY_DEFAULT, c, cb, d);
      },
      ipLimitMs);
  GError* err = nullptr;
  GBytes* bytes = soup_session_send_and_read_finish(_client, r.get(), &err);
  if (!bytes) {
    g_error_free(err);
    co_return std::nullopt;
  }
  std::string body = bytesText(bytes);
  g_bytes_unref(bytes);
  guint status = soup_message_get_status(msg.get());
  if (!_trusted(msg.get()) || status < 200 || status > 299) co_return std::nullopt;

  size_t start = 0;
  while (start < body.size()) {
    size_t end = body.find('\n', start);
    // The last line may lack a line break, so it runs to the end of the body.
    if (end == std::string::npos) end = body.size();
    std::string_view line(body.data() + start, end - start);
    if (line.size() > 3 && line.substr(0, 3) == "ip=") {
      // g_strstrip works in place and returns the pointer it was given, so freeing ip releases the
      // copy made by g_strndup.
      gchar* ip = g_strstrip(g_strndup(line.data() + 3, line.size() - 3));
      std::string out(ip);
      g_free(ip);
      if (out.empty()) co_return std::nullopt;
      co_return out;
    }
    start = end + 1;
  }
  co_return std::nullopt;
}

// Plain http has no certificate to judge and passes, since urlAllowed has limited it to test
// addresses. For https a missing certificate fails, no errors passes, and anything else is put to
// the extra CA. The flag handed over is a placeholder that _acceptCertificate does not read.
bool Api::_trusted(SoupMessage* msg) {
  if (!isHttps(msg)) return true;
  GTlsCertificate* cert = soup_message_get_tls_peer_certificate(msg);
  if (!cert) return false;
  if (soup_message_get_tls_peer_certificate_errors(msg) == 0) return true;
  return _acceptCertificate(msg, cert, G_TLS_CERTIFICATE_GENERIC_ERROR, this);
}

// The system's CAs refused the certificate: accept it when the extra CA file
// vouches for it, host name included.
gboolean Api::_acceptCertificate(SoupMessage* msg, GTlsCertificate* cert, GTlsCertificateFlags, gpointer self) {
  auto* api = static_cast<Api*>(self);
  if (!api->_extraCa) return FALSE;
  GUri* uri = soup_message_get_uri(msg);
  // GUri gives -1 when the URL names no port, which becomes the https default 443; a URL with
  // :8443 is checked as 8443.
  int port = g_uri_get_port(uri);
  GRef<GSocketConnectable> identity(
      g_network_address_new(g_uri_get_host(uri), static_cast<guint16>(port > 0 ? port : 443)));
  GError* err = nullptr;
  GTlsCertificateFlags flags =
      g_tls_database_verify_chain(api->_extraCa, cert, G_TLS_DATABASE_PURPOSE_AUTHENTICATE_SERVER, identity.get(),
                                  nullptr, G_TLS_DATABASE_VERIFY_NONE, nullptr, &err);
  if (err) {
    g_error_free(err);
    return FALSE;
  }
  // A single remaining flag, such as a wrong host name or an expired certificate, is enough to
  // refuse.
  return flags == 0;
}

}  // namespace tvpn
