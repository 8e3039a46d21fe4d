/* A fast HTTP/1.1 sink for the upload benchmark: answers each request once its (chunked or
 * sized) body has been read and thrown away, one connection at a time, optionally over TLS.
 *
 *   upload_sink PORT_FILE [CERT_AND_KEY_PEM]
 *
 * Writes the bound port to PORT_FILE and serves until killed. The answer is a 201 with a small
 * DRC submission envelope, so a client can decode it. */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

/* One mebibyte: the most that conn_read asks for in one read; main allocates the buffer once and
   reuses it for every connection. */
enum { kBuffer = 1 << 20 };

static const char kAnswerBody[] =
    "{\"data\":{\"submission\":{\"id\":\"6ba7b810-9dad-11d1-80b4-00c04fd430c8\",\"sub_id\":1,"
    "\"original_name\":\"big.gds\",\"status\":\"queued\",\"file_size\":0,"
    "\"created_at\":\"2026-01-01T00:00:00Z\",\"user\":{\"id\":"
    "\"6ba7b810-9dad-11d1-80b4-00c04fd430c8\",\"name\":\"bench\"}}}}";

/* State of the one connection being served, with buf shared across connections; main resets start
   and end on each accept, and conn_read resets them on each refill. */
typedef struct {
  int fd;
  SSL* tls;
  char* buf;
  size_t start, end; /* unread bytes are buf[start, end) */
} Conn;

/* Refills from offset 0 and drops whatever was unread, so callers only call it once start == end.
   It returns the byte count, 0 when the peer has closed, or a negative value on error; in the last
   two cases end stays 0, so the buffer reads as empty. */
static long conn_read(Conn* c) {
  long got;
  c->start = c->end = 0;
  if (c->tls) {
    got = SSL_read(c->tls, c->buf, kBuffer);
  } else {
    got = recv(c->fd, c->buf, kBuffer, 0);
  }
  if (got > 0) c->end = (size_t)got;
  return got;
}

static int conn_write(Conn* c, const char* data, size_t size) {
  while (size > 0) {
    /* Loops over partial writes; MSG_NOSIGNAL keeps a plain send to a closed peer from raising
       SIGPIPE. */
    long put = c->tls ? SSL_write(c->tls, data, (int)size) : send(c->fd, data, size, MSG_NOSIGNAL);
    if (put <= 0) return -1;
    data += put;
    size -= (size_t)put;
  }
  return 0;
}

/* Reads one line (ending in \r\n) into line; returns its length or -1. */
static long read_line(Conn* c, char* line, size_t cap) {
  size_t n = 0;
  for (;;) {
    if (c->start == c->end && conn_read(c) <= 0) return -1;
    char ch = c->buf[c->start++];
    /* A line longer than cap - 1 bytes is cut short, but its remaining bytes are still consumed up
       to the '\n'. The returned length counts only the stored bytes. */
    if (n + 1 < cap) line[n++] = ch;
    if (ch == '\n') {
      line[n] = '\0';
      return (long)n;
    }
  }
}

/* Discards exactly size bytes. */
static int skip(Conn* c, unsigned long long size) {
  while (size > 0) {
    if (c->start == c->end && conn_read(c) <= 0) return -1;
    size_t have = c->end - c->start;
    size_t take = have < size ? have : (size_t)size;
    c->start += take;
    size -= take;
  }
  return 0;
}

static int serve(Conn* c) {
  char line[8192];
  int chunked = 0;
  unsigned long long length = 0;
  if (read_line(c, line, sizeof line) <= 0) return -1;
  for (;;) {
    if (read_line(c, line, sizeof line) < 0) return -1;
    /* An empty line ends the header section. A header line cut short by read_line has lost its
       CRLF, but it cannot match here. */
    if (strcmp(line, "\r\n") == 0) break;
    /* The field name is matched without regard to case, but "chunked" is matched as a
       case-sensitive substring. */
    if (strncasecmp(line, "transfer-encoding:", 18) == 0 && strstr(line, "chunked")) chunked = 1;
    /* With no length header and no chunked coding, length stays 0 and the body is taken to be
       empty. If both headers are present, the chunked branch below wins. */
    if (strncasecmp(line, "content-length:", 15) == 0) length = strtoull(line + 15, NULL, 10);
  }
  if (chunked) {
    for (;;) {
      if (read_line(c, line, sizeof line) < 0) return -1;
      /* strtoull stops at the first non-hex byte, so chunk extensions are ignored: "1000;x\r\n"
         gives 4096, and skip then drops 4098 bytes, the data plus its CRLF. A size of 0 is the
         last chunk, and trailer lines are read until the empty line. */
      unsigned long long size = strtoull(line, NULL, 16);
      if (size == 0) {
        do {
          if (read_line(c, line, sizeof line) < 0) return -1;
        } while (strcmp(line, "\r\n") != 0);
        break;
      }
      if (skip(c, size + 2) < 0) return -1;
    }
  } else if (skip(c, length) < 0) {
    return -1;
  }
  char head[256];
  /* The answer is sent whole, and Connection: close matches main closing the socket right after
     serve returns. */
  int head_size = snprintf(head, sizeof head,
                           "HTTP/1.1 201 Created\r\nContent-Type: application/json\r\n"
                           "Content-Length: %zu\r\nConnection: close\r\n\r\n",
                           sizeof kAnswerBody - 1);
  if (conn_write(c, head, (size_t)head_size) < 0) return -1;
  return conn_write(c, kAnswerBody, sizeof kAnswerBody - 1);
}

int main(int argc, char** argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: upload_sink PORT_FILE [CERT_AND_KEY_PEM]\n");
    return 2;
  }
  /* TLS writes go through OpenSSL without MSG_NOSIGNAL. Ignoring SIGPIPE makes a write to a closed
     peer fail instead of ending the process. */
  signal(SIGPIPE, SIG_IGN);
  SSL_CTX* ctx = NULL;
  if (argc > 2) {
    ctx = SSL_CTX_new(TLS_server_method());
    /* One PEM file supplies both the certificate chain and the private key. */
    if (!ctx || SSL_CTX_use_certificate_chain_file(ctx, argv[2]) != 1 ||
        SSL_CTX_use_PrivateKey_file(ctx, argv[2], SSL_FILETYPE_PEM) != 1) {
      ERR_print_errors_fp(stderr);
      return 1;
    }
  }
  int listener = socket(AF_INET, SOCK_STREAM, 0);
  int one = 1;
  setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  struct sockaddr_in address = {.sin_family = AF_INET};
  /* Bound to loopback only, with port 0 so the kernel picks one; getsockname then reads the chosen
     port back into address. */
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  if (bind(listener, (struct sockaddr*)&address, size) != 0 || listen(listener, 16) != 0 ||
      getsockname(listener, (struct sockaddr*)&address, &size) != 0) {
    perror("listen");
    return 1;
  }
  char partial[4096];
  /* The port is written to a sibling file and then renamed into place, so a reader polling for
     PORT_FILE never sees a half-written number. */
  snprintf(partial, sizeof partial, "%s.partial", argv[1]);
  FILE* port_file = fopen(partial, "w");
  if (!port_file) return 1;
  fprintf(port_file, "%d\n", ntohs(address.sin_port));
  fclose(port_file);
  rename(partial, argv[1]);

  Conn c = {.buf = malloc(kBuffer)};
  for (;;) {
    c.fd = accept(listener, NULL, NULL);
    if (c.fd < 0) continue;
    c.start = c.end = 0;
    c.tls = NULL;
    if (ctx) {
      c.tls = SSL_new(ctx);
      SSL_set_fd(c.tls, c.fd);
      /* A failed handshake drops only this connection; the loop goes on to the next accept. */
      if (SSL_accept(c.tls) != 1) {
        SSL_free(c.tls);
        close(c.fd);
        continue;
      }
    }
    /* serve's result is ignored, because the connection is shut down and closed either way.
       Clients are served one at a time, and later ones wait in the listen backlog. */
    serve(&c);
    if (c.tls) {
      SSL_shutdown(c.tls);
      SSL_free(c.tls);
    }
    close(c.fd);
  }
}
