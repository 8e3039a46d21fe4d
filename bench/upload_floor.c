/* The floor of the upload benchmark: the least a client has to do to send the upload's form with
 * the file read in pieces of 4096 bytes. A second thread reads the file into a 512 KiB ring, 4096
 * bytes a read; the first sends the form as one chunked POST over a plain socket or OpenSSL,
 * one chunk and one write per PIECES reads, then reads the answer.
 *
 *   upload_floor HOST PORT FILE PIECES [tls]   prints the seconds from the open to the answer
 *
 * Over TLS the server's certificate is verified against OpenSSL's default paths, which follow
 * SSL_CERT_FILE and SSL_CERT_DIR, with HOST as the expected IP address. */
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

enum { kPiece = 4096, kRing = 512 * 1024 };

static const char kBoundary[] =
    "0123456789abcdef-0123456789abcdef-0123456789abcdef-0123456789abcdef";

typedef struct {
  int file;
  char* ring;
  unsigned long long written, consumed; /* both only grow; guarded by lock */
  int ended, failed;
  pthread_mutex_t lock;
  pthread_cond_t changed;
} Ring;

static void* fill(void* arg) {
  Ring* r = arg;
  for (;;) {
    pthread_mutex_lock(&r->lock);
    while (r->written - r->consumed > kRing - kPiece) pthread_cond_wait(&r->changed, &r->lock);
    size_t at = (size_t)(r->written % kRing);
    pthread_mutex_unlock(&r->lock);
    ssize_t got = read(r->file, r->ring + at, kPiece);
    pthread_mutex_lock(&r->lock);
    if (got > 0) r->written += (unsigned long long)got;
    if (got == 0) r->ended = 1;
    if (got < 0) r->failed = 1;
    pthread_cond_broadcast(&r->changed);
    pthread_mutex_unlock(&r->lock);
    if (got <= 0) return NULL;
  }
}

typedef struct {
  int fd;
  SSL* tls;
} Conn;

static int put(Conn* c, const char* data, size_t size) {
  while (size > 0) {
    long n = c->tls ? SSL_write(c->tls, data, (int)size) : send(c->fd, data, size, MSG_NOSIGNAL);
    if (n <= 0) return -1;
    data += n;
    size -= (size_t)n;
  }
  return 0;
}

static double now(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (double)t.tv_sec + (double)t.tv_nsec / 1e9;
}

static size_t text_part(char* out, size_t cap, const char* name, const char* value) {
  return (size_t)snprintf(out, cap,
                          "--%s\r\nContent-Disposition: form-data; name=\"%s\"\r\n\r\n%s\r\n",
                          kBoundary, name, value);
}

int main(int argc, char** argv) {
  if (argc < 5) {
    fprintf(stderr, "usage: upload_floor HOST PORT FILE PIECES [tls]\n");
    return 2;
  }
  const char* host = argv[1];
  const int port = atoi(argv[2]);
  const char* path = argv[3];
  const size_t batch = (size_t)atoi(argv[4]) * kPiece;
  const int use_tls = argc > 5;
  const char* name = strrchr(path, '/') ? strrchr(path, '/') + 1 : path;

  double started = now();
  Ring r = {.file = open(path, O_RDONLY | O_CLOEXEC), .ring = malloc(kRing)};
  if (r.file < 0 || !r.ring) return 1;
  pthread_mutex_init(&r.lock, NULL);
  pthread_cond_init(&r.changed, NULL);
  pthread_t reader;
  pthread_create(&reader, NULL, fill, &r);

  Conn c = {.fd = socket(AF_INET, SOCK_STREAM, 0)};
  struct sockaddr_in address = {.sin_family = AF_INET, .sin_port = htons((unsigned short)port)};
  inet_pton(AF_INET, host, &address.sin_addr);
  if (connect(c.fd, (struct sockaddr*)&address, sizeof address) != 0) {
    perror("connect");
    return 1;
  }
  if (use_tls) {
    SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
    SSL_CTX_set_default_verify_paths(ctx);
    SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, NULL);
    c.tls = SSL_new(ctx);
    X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(c.tls), host);
    SSL_set_fd(c.tls, c.fd);
    if (SSL_connect(c.tls) != 1) {
      ERR_print_errors_fp(stderr);
      return 1;
    }
  }

  /* The head and the five text parts with the file part's header: the first chunk. */
  char* out = malloc(batch + 16384);
  size_t size = (size_t)snprintf(out, 4096,
                                 "POST /api/drc/sdk/v2/upload HTTP/1.1\r\nHost: %s:%d\r\n"
                                 "x-api-key: bench-key\r\nTransfer-Encoding: chunked\r\n"
                                 "Content-Type: multipart/form-data; boundary=%s\r\n\r\n",
                                 host, port, kBoundary);
  char form[8192];
  size_t form_size = 0;
  form_size += text_part(form + form_size, sizeof form - form_size, "project_slug", "bench");
  form_size += text_part(form + form_size, sizeof form - form_size, "original_name", name);
  form_size += text_part(form + form_size, sizeof form - form_size, "process", "");
  form_size += text_part(form + form_size, sizeof form - form_size, "builtin_rule_names", "[]");
  form_size += text_part(form + form_size, sizeof form - form_size, "custom_rules", "[]");
  form_size += (size_t)snprintf(form + form_size, sizeof form - form_size,
                                "--%s\r\nContent-Disposition: form-data; name=\"file\"; "
                                "filename=\"%s\"\r\nContent-Type: application/octet-stream\r\n\r\n",
                                kBoundary, name);
  size += (size_t)sprintf(out + size, "%zx\r\n", form_size);
  memcpy(out + size, form, form_size);
  size += form_size;
  memcpy(out + size, "\r\n", 2);
  size += 2;
  if (put(&c, out, size) < 0) return 1;

  /* The file: one chunk of up to `batch` bytes per write, each waited for in full. */
  for (;;) {
    pthread_mutex_lock(&r.lock);
    while (r.written - r.consumed < batch && !r.ended && !r.failed) {
      pthread_cond_wait(&r.changed, &r.lock);
    }
    unsigned long long ready = r.written - r.consumed;
    const int done = r.ended || r.failed;
    pthread_mutex_unlock(&r.lock);
    if (r.failed) return 1;
    size_t take = ready < batch ? (size_t)ready : batch;
    if (take > 0) {
      size_t at = (size_t)(r.consumed % kRing);
      size = (size_t)sprintf(out, "%zx\r\n", take);
      size_t first = take < kRing - at ? take : kRing - at;
      memcpy(out + size, r.ring + at, first);
      memcpy(out + size + first, r.ring, take - first);
      size += take;
      memcpy(out + size, "\r\n", 2);
      size += 2;
      pthread_mutex_lock(&r.lock);
      r.consumed += take;
      pthread_cond_broadcast(&r.changed);
      pthread_mutex_unlock(&r.lock);
      if (put(&c, out, size) < 0) return 1;
    }
    if (done && take == ready) break;
  }
  size = (size_t)snprintf(out, 256, "%zx\r\n\r\n--%s--\r\n\r\n0\r\n\r\n", strlen(kBoundary) + 8,
                          kBoundary);
  if (put(&c, out, size) < 0) return 1;

  /* The answer: read until the server closes (it answers with Connection: close). */
  char answer[4096];
  size_t have = 0;
  for (;;) {
    long n = c.tls ? SSL_read(c.tls, answer + have, (int)(sizeof answer - 1 - have))
                   : recv(c.fd, answer + have, sizeof answer - 1 - have, 0);
    if (n <= 0) break;
    have += (size_t)n;
    if (have == sizeof answer - 1) break;
  }
  answer[have] = '\0';
  double elapsed = now() - started;
  pthread_join(reader, NULL);
  if (strncmp(answer, "HTTP/1.1 201", 12) != 0) {
    fprintf(stderr, "unexpected answer: %.80s\n", answer);
    return 1;
  }
  printf("%.6f\n", elapsed);
  return 0;
}
