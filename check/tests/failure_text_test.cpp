/*
 * Checks that failure_text turns facts about a failed transfer into one message, using a table of
 * named cases run in order. Each case starts from the same base facts: a CURL code, the target
 * api.example port 8443, 10040 ms elapsed and a library text. with() then changes a few fields.
 * System error numbers, proxy details, certificate verify results, a CONNECT status and byte
 * counts each select a sentence of their own. Facts the function does not single out fall back to
 * the library's own text, and to curl_easy_strerror when that text is empty.
 */
#include "failure_text.h"

#include <gtest/gtest.h>
#include <openssl/x509_vfy.h>

#include <cerrno>
#include <chrono>
#include <string_view>

namespace wox::check {
namespace {

struct TextCase {
  std::string_view name;
  FailureFacts facts;
  std::string_view text;
};

// The 10040 ms elapsed value appears unchanged in the time-out messages.
FailureFacts facts(CURLcode code) {
  FailureFacts f;
  f.code = code;
  f.target = Endpoint{"api.example", 8443};
  f.elapsed = std::chrono::milliseconds(10040);
  f.library_text = "whatever this libcurl says";
  return f;
}

// Starts from the base facts and applies one change. The lambda takes auto&, so a single template
// covers a change to any field.
template <class Change>
FailureFacts with(CURLcode code, Change change) {
  FailureFacts f = facts(code);
  change(f);
  return f;
}

const Endpoint kProxy{"proxy.example", 3128};

// A certificate failure with no verify result, X509_V_ERR_UNSPECIFIED or
// X509_V_ERR_HOSTNAME_MISMATCH gives the name-mismatch sentence. Certificate chain errors give
// OpenSSL-style wording instead.
const TextCase kTexts[] = {
    {"refused", with(CURLE_COULDNT_CONNECT, [](auto& f) { f.os_error = ECONNREFUSED; }),
     "Failed to connect to api.example port 8443: Connection refused"},
    {"unreachable", with(CURLE_COULDNT_CONNECT, [](auto& f) { f.os_error = ENETUNREACH; }),
     "Failed to connect to api.example port 8443: Network is unreachable"},
    {"refused_without_a_reason", facts(CURLE_COULDNT_CONNECT),
     "Failed to connect to api.example port 8443: the connection failed"},
    {"no_descriptor_for_a_socket",
     with(CURLE_COULDNT_CONNECT,
          [](auto& f) {
            f.os_error = EMFILE;
            // socket_failed puts "no socket could be opened" before the errno text.
            f.socket_failed = true;
          }),
     "Failed to connect to api.example port 8443: no socket could be opened: Too many open files"},
    {"proxy_refused",
     with(CURLE_COULDNT_CONNECT,
          [](auto& f) {
            f.os_error = ECONNREFUSED;
            // With a proxy set, the message names the proxy's host and port instead of the
            // target's.
            f.proxy = kProxy;
          }),
     "Failed to connect to proxy proxy.example port 3128: Connection refused"},
    {"reset_while_reading", with(CURLE_RECV_ERROR, [](auto& f) { f.os_error = ECONNRESET; }),
     "Recv failure: Connection reset by peer"},
    {"reset_while_sending", with(CURLE_SEND_ERROR, [](auto& f) { f.os_error = EPIPE; }),
     "Send failure: Broken pipe"},
    {"read_failure_without_errno", facts(CURLE_RECV_ERROR), "whatever this libcurl says"},
    {"reset_in_the_handshake",
     with(CURLE_SSL_CONNECT_ERROR, [](auto& f) { f.os_error = ECONNRESET; }),
     "TLS handshake with api.example port 8443 failed: Connection reset by peer"},
    {"name", facts(CURLE_COULDNT_RESOLVE_HOST), "Could not resolve host: api.example"},
    {"proxy_name", with(CURLE_COULDNT_RESOLVE_PROXY, [](auto& f) { f.proxy = kProxy; }),
     "Could not resolve proxy: proxy.example"},
    {"time_limit", with(CURLE_OPERATION_TIMEDOUT, [](auto& f) { f.received = 7; }),
     "Operation timed out after 10040 milliseconds with 7 bytes received"},
    {"time_limit_with_length",
     with(CURLE_OPERATION_TIMEDOUT,
          [](auto& f) {
            f.received = 105;
            // With expected known, the count reads "105 out of 141"; without it, only the received
            // count is given.
            f.expected = 141;
          }),
     "Operation timed out after 10040 milliseconds with 105 out of 141 bytes received"},
    {"unknown_issuer",
     with(CURLE_PEER_FAILED_VERIFICATION,
          [](auto& f) { f.verify_result = X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY; }),
     "SSL certificate problem: unable to get local issuer certificate"},
    {"expired",
     with(CURLE_PEER_FAILED_VERIFICATION,
          [](auto& f) { f.verify_result = X509_V_ERR_CERT_HAS_EXPIRED; }),
     "SSL certificate problem: certificate has expired"},
    {"not_yet_valid",
     with(CURLE_PEER_FAILED_VERIFICATION,
          [](auto& f) { f.verify_result = X509_V_ERR_CERT_NOT_YET_VALID; }),
     "SSL certificate problem: certificate is not yet valid"},
    {"self_signed",
     with(CURLE_PEER_FAILED_VERIFICATION,
          [](auto& f) { f.verify_result = X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT; }),
     "SSL certificate problem: self-signed certificate"},
    {"wrong_name", facts(CURLE_PEER_FAILED_VERIFICATION),
     "SSL: no alternative certificate subject name matches target host name 'api.example'"},
    {"wrong_name_before_the_chain_is_recorded",
     with(CURLE_PEER_FAILED_VERIFICATION,
          [](auto& f) { f.verify_result = X509_V_ERR_UNSPECIFIED; }),
     "SSL: no alternative certificate subject name matches target host name 'api.example'"},
    {"wrong_name_by_openssl",
     with(CURLE_PEER_FAILED_VERIFICATION,
          [](auto& f) { f.verify_result = X509_V_ERR_HOSTNAME_MISMATCH; }),
     "SSL: no alternative certificate subject name matches target host name 'api.example'"},
    {"tls_proxy_verification",
     with(CURLE_PEER_FAILED_VERIFICATION,
          [](auto& f) {
            f.proxy = kProxy;
            // With a TLS proxy, a verification failure falls back to the library's text instead of
            // the name-mismatch sentence.
            f.proxy_uses_tls = true;
          }),
     "whatever this libcurl says"},
    // 7.88 answers a refused CONNECT with CURLE_RECV_ERROR, 8.23 with CURLE_COULDNT_CONNECT,
    // others with CURLE_PROXY (97).
    {"connect_refused_old",
     with(CURLE_RECV_ERROR,
          [](auto& f) {
            f.proxy = kProxy;
            // A CONNECT status with a proxy set decides the message under each of the three codes
            // shown.
            f.connect_status = 403;
          }),
     "Received HTTP code 403 from proxy after CONNECT"},
    {"connect_refused_new",
     with(static_cast<CURLcode>(97),
          [](auto& f) {
            f.proxy = kProxy;
            f.connect_status = 407;
          }),
     "Received HTTP code 407 from proxy after CONNECT"},
    {"connect_refused_newest",
     with(CURLE_COULDNT_CONNECT,
          [](auto& f) {
            f.proxy = kProxy;
            f.connect_status = 502;
          }),
     "Received HTTP code 502 from proxy after CONNECT"},
    {"cut_short", with(CURLE_PARTIAL_FILE, [](auto& f) { f.missing = 11; }),
     "transfer closed with 11 bytes remaining to read"},
    {"cut_short_without_length", facts(CURLE_PARTIAL_FILE),
     "transfer closed with outstanding read data remaining"},
    {"response_head_too_large_old",
     with(CURLE_OUT_OF_MEMORY, [](auto& f) { f.awaits_response_head = true; }),
     "the response's headers are larger than this client accepts"},
    {"response_head_too_large_new",
     with(static_cast<CURLcode>(100), [](auto& f) { f.awaits_response_head = true; }),
     "the response's headers are larger than this client accepts"},
    {"out_of_memory_elsewhere", facts(CURLE_OUT_OF_MEMORY), "whatever this libcurl says"},
    {"rare_failure", facts(CURLE_GOT_NOTHING), "whatever this libcurl says"},
    {"rare_failure_without_text", with(CURLE_GOT_NOTHING, [](auto& f) { f.library_text = ""; }),
     curl_easy_strerror(CURLE_GOT_NOTHING)},
};

// Each row runs under its name, so a failure points to the case.
TEST(FailureText, Table) {
  for (const auto& c : kTexts) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(failure_text(c.facts), c.text);
  }
}

}  // namespace
}  // namespace wox::check
