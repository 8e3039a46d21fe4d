// One table per kind of failure, as libcurl keeps one for its result codes: connection,
// name, time limit, TLS verification, proxy and a response cut short.
#include "failure_text.h"

#include <openssl/x509_vfy.h>

#include "handles.h"

namespace wox::check {
namespace {

// Newer libcurls fail a response head too large with this code; their headers may lack the name.
constexpr int kCurlTooLargeCode = 100;  // CURLE_TOO_LARGE, 8.6

constexpr std::string_view kResponseHeadTooLarge =
    "the response's headers are larger than this client accepts";

std::string endpoint_text(const Endpoint& e) { return e.host + " port " + std::to_string(e.port); }

std::string connect_failure(const FailureFacts& f) {
  std::string text = f.proxy ? "Failed to connect to proxy " + endpoint_text(*f.proxy)
                             : "Failed to connect to " + endpoint_text(f.target);
  if (f.socket_failed) {
    text += ": no socket could be opened";
    if (f.os_error != 0) text += ": " + system_error_text(f.os_error);
    return text;
  }
  text += ": ";
  text += f.os_error != 0 ? system_error_text(f.os_error) : std::string("the connection failed");
  return text;
}

// OpenSSL's verify results for the certificates users meet, in OpenSSL 3's words, so that an
// older or newer OpenSSL reads the same.
std::string verify_result_text(long result) {
  switch (result) {
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
      return "unable to get local issuer certificate";
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT: return "unable to get issuer certificate";
    case X509_V_ERR_CERT_HAS_EXPIRED: return "certificate has expired";
    case X509_V_ERR_CERT_NOT_YET_VALID: return "certificate is not yet valid";
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT: return "self-signed certificate";
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
      return "self-signed certificate in certificate chain";
    default: return X509_verify_cert_error_string(result);
  }
}

std::string verification_failure(const FailureFacts& f) {
  // libcurl checks the name itself before it records the chain's result, which then still reads
  // "unspecified" (1); a libcurl leaving the name to OpenSSL records the mismatch.
  const bool chain_failed = f.verify_result != X509_V_OK &&
                            f.verify_result != X509_V_ERR_UNSPECIFIED &&
                            f.verify_result != X509_V_ERR_HOSTNAME_MISMATCH;
  if (chain_failed) return "SSL certificate problem: " + verify_result_text(f.verify_result);
  // What failed is the name.
  return "SSL: no alternative certificate subject name matches target host name '" + f.target.host +
         "'";
}

std::string library_text_or_code(const FailureFacts& f) {
  if (!f.library_text.empty()) return std::string(f.library_text);
  return curl_easy_strerror(f.code);
}

std::string transfer_failure(std::string_view what, const FailureFacts& f) {
  if (f.os_error == 0) return library_text_or_code(f);
  return std::string(what) + system_error_text(f.os_error);
}

}  // namespace

std::string timed_out_text(std::chrono::milliseconds elapsed, std::uint64_t received,
                           std::optional<std::uint64_t> expected) {
  std::string text = "Operation timed out after " + std::to_string(elapsed.count()) +
                     " milliseconds with " + std::to_string(received);
  if (expected) text += " out of " + std::to_string(*expected);
  return text + " bytes received";
}

std::string could_not_resolve_text(std::string_view host, bool is_proxy) {
  std::string text = is_proxy ? "Could not resolve proxy: " : "Could not resolve host: ";
  return text += host;
}

std::string failure_text(const FailureFacts& f) {
  // A proxy that answered CONNECT with a status other than 2xx refused the tunnel, whatever code
  // this libcurl gives it (7.88 a receive error, 8.23 a failed connection, others CURLE_PROXY).
  if (f.connect_status >= 300 && f.proxy) {
    return "Received HTTP code " + std::to_string(f.connect_status) + " from proxy after CONNECT";
  }
  // libcurl 7.88 fails a header line over 100 KiB as if memory had run out, newer ones with a code
  // of their own.
  if (f.awaits_response_head &&
      (f.code == CURLE_OUT_OF_MEMORY || static_cast<int>(f.code) == kCurlTooLargeCode)) {
    return std::string(kResponseHeadTooLarge);
  }
  switch (f.code) {
    case CURLE_COULDNT_CONNECT: return connect_failure(f);
    case CURLE_COULDNT_RESOLVE_HOST: return could_not_resolve_text(f.target.host, false);
    case CURLE_COULDNT_RESOLVE_PROXY:
      return could_not_resolve_text(f.proxy ? f.proxy->host : f.target.host, true);
    case CURLE_OPERATION_TIMEDOUT: return timed_out_text(f.elapsed, f.received, f.expected);
    case CURLE_PEER_FAILED_VERIFICATION:
      // Through a TLS proxy the failure may be the proxy's own certificate.
      if (f.proxy_uses_tls) return library_text_or_code(f);
      return verification_failure(f);
    case CURLE_SSL_CONNECT_ERROR:
      if (f.os_error == 0) return library_text_or_code(f);
      return "TLS handshake with " + endpoint_text(f.target) +
             " failed: " + system_error_text(f.os_error);
    case CURLE_PARTIAL_FILE:
      if (f.missing) {
        return "transfer closed with " + std::to_string(*f.missing) + " bytes remaining to read";
      }
      return "transfer closed with outstanding read data remaining";
    case CURLE_RECV_ERROR: return transfer_failure("Recv failure: ", f);
    case CURLE_SEND_ERROR: return transfer_failure("Send failure: ", f);
    default: return library_text_or_code(f);
  }
}

}  // namespace wox::check
