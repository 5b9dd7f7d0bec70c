// The extra CA file over real TLS: an in-process HTTPS server on loopback
// with a certificate from a CA made for the test by openssl.
#include <glib/gstdio.h>
#include <gtest/gtest.h>
#include <libsoup/soup.h>

#include "app/api.h"
#include "app/app_config.h"

using toolkit::blockOn;
using tvpn::Api;
using tvpn::ApiResult;
using tvpn::AppConfig;

namespace {

// Succeeds only if the program started and ended with status 0; otherwise its stderr goes into the
// test failure. GLib splits the line into arguments itself and runs no shell, so pipes,
// redirections and wildcards would not work here.
bool run(const std::string& command) {
  gint status = 0;
  gchar* err = nullptr;
  bool ok = g_spawn_command_line_sync(command.c_str(), nullptr, &err, &status, nullptr) && status == 0;
  if (!ok) ADD_FAILURE() << command << ": " << (err ? err : "");
  g_free(err);
  return ok;
}

class ApiTls : public ::testing::Test {
 protected:
  // A CA, and a server certificate it signed for `name` (an IP SAN when it
  // is an address).
  void serve(const std::string& name) {
    gchar* d = g_dir_make_tmp("api-tls-XXXXXX", nullptr);
    // Stored before anything else can fail, so TearDown removes the directory even after a
    // half-finished setup.
    dir_ = d;
    g_free(d);
    const std::string c = "openssl ", q = " -subj /CN=";
    const std::string san = g_hostname_is_ip_address(name.c_str()) ? "IP:" + name : "DNS:" + name;
    // The -nodes option leaves the key without a passphrase; otherwise openssl would stop to ask
    // for one.
    ASSERT_TRUE(run(c + "req -x509 -newkey rsa:2048 -nodes -days 2 -keyout " + dir_ + "/ca.key -out " + dir_ +
                    "/ca.pem" + q + "test-ca"));
    ASSERT_TRUE(run(c + "req -newkey rsa:2048 -nodes -keyout " + dir_ + "/server.key -out " + dir_ +
                    "/server.csr" + q + name));
    // The alternative name is passed through an extension file at signing, since the signing
    // request made above does not contain it.
    ASSERT_TRUE(g_file_set_contents((dir_ + "/ext").c_str(), ("subjectAltName=" + san + "\n").c_str(), -1, nullptr));
    ASSERT_TRUE(run(c + "x509 -req -in " + dir_ + "/server.csr -CA " + dir_ + "/ca.pem -CAkey " + dir_ +
                    "/ca.key -CAcreateserial -days 2 -extfile " + dir_ + "/ext -out " + dir_ + "/server.pem"));
    GError* err = nullptr;
    GTlsCertificate* cert =
        g_tls_certificate_new_from_files((dir_ + "/server.pem").c_str(), (dir_ + "/server.key").c_str(), &err);
    ASSERT_TRUE(cert) << err->message;
    server_ = soup_server_new("tls-certificate", cert, nullptr);
    // The server holds its own reference to the certificate, so the local one can go.
    g_object_unref(cert);
    soup_server_add_handler(
        server_, nullptr,
        [](SoupServer*, SoupServerMessage* msg, const char*, GHashTable*, gpointer) {
          soup_server_message_set_status(msg, 200, nullptr);
          // A string literal needs no copy; 8 is its exact length in bytes.
          soup_server_message_set_response(msg, "application/json", SOUP_MEMORY_STATIC, "{\"ok\":1}", 8);
        },
        nullptr, nullptr);
    ASSERT_TRUE(soup_server_listen_local(server_, 0,
                                         SoupServerListenOptions(SOUP_SERVER_LISTEN_IPV4_ONLY | SOUP_SERVER_LISTEN_HTTPS),
                                         &err))
        << err->message;
    GSList* uris = soup_server_get_uris(server_);
    port_ = g_uri_get_port(static_cast<GUri*>(uris->data));
    g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
  }
  void TearDown() override {
    // Either member may be unset when serve() stopped early, hence the two checks.
    if (server_) g_object_unref(server_);
    if (!dir_.empty()) run("rm -rf " + dir_);
  }

  ApiResult get(bool withCa) {
    AppConfig config;
    config.apiUrl = "https://127.0.0.1:" + std::to_string(port_);
    if (withCa) config.caFile = dir_ + "/ca.pem";
    Api api(config);
    return blockOn(api.get("/account"));
  }

  std::string dir_;
  SoupServer* server_ = nullptr;
  int port_ = 0;
};

TEST_F(ApiTls, ExtraCaIsTrusted) {
  serve("127.0.0.1");
  ApiResult r = get(true);
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ((*r)["ok"], 1);
}

TEST_F(ApiTls, UnknownCaIsRefused) {
  serve("127.0.0.1");
  ApiResult r = get(false);
  ASSERT_FALSE(r);
  // Status 0 because the handshake fails before any HTTP reply; the code is the general "error"
  // and not "offline", as the server was reachable.
  EXPECT_EQ(r.error().status, 0);
  EXPECT_EQ(r.error().code, "error");
}

TEST_F(ApiTls, ExtraCaChecksTheHostName) {
  // The CA is accepted and the signature is good, but the certificate names only other.test while
  // the client connects to 127.0.0.1. Adding a CA must not switch off the name check.
  serve("other.test");
  ApiResult r = get(true);
  ASSERT_FALSE(r) << "a certificate for another name";
  EXPECT_EQ(r.error().code, "error");
}

}  // namespace
