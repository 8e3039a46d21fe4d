/* The TLS floor of the validate_access benchmark: each request gets a new libcurl handle that
 * loads CAFILE (the benchmark passes a file holding its one test CA), so each pays for a
 * handshake, a verification and little else.
 *
 *   verify_floor URL KEY CAFILE COUNT   prints the mean seconds per request
 */
#include <curl/curl.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

static size_t discard(char* data, size_t size, size_t count, void* user) {
  (void)data;
  (void)user;
  return size * count;
}

static double now(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (double)t.tv_sec + (double)t.tv_nsec / 1e9;
}

int main(int argc, char** argv) {
  if (argc != 5) {
    fprintf(stderr, "usage: %s URL KEY CAFILE COUNT\n", argv[0]);
    return 2;
  }
  const int count = atoi(argv[4]);
  char header[1024];
  snprintf(header, sizeof header, "x-api-key: %s", argv[2]);
  curl_global_init(CURL_GLOBAL_DEFAULT);
  double started = now();
  for (int i = 0; i < count; ++i) {
    CURL* easy = curl_easy_init();
    struct curl_slist* headers = curl_slist_append(NULL, header);
    curl_easy_setopt(easy, CURLOPT_URL, argv[1]);
    curl_easy_setopt(easy, CURLOPT_CAINFO, argv[3]);
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, discard);
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_PROXY, "");
    CURLcode code = curl_easy_perform(easy);
    long status = 0;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
    curl_slist_free_all(headers);
    curl_easy_cleanup(easy);
    if (code != CURLE_OK || status != 200) {
      fprintf(stderr, "request failed: %s (status %ld)\n", curl_easy_strerror(code), status);
      return 1;
    }
  }
  printf("%.9f\n", (now() - started) / count);
  curl_global_cleanup();
  return 0;
}
