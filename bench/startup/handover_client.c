/* The reference for a later copy's start: the least a program that links GLib and GIO does to
 * hand over to the running copy as ZELK desktop's later copy does. It connects to the running
 * copy's socket (<XDG_RUNTIME_DIR>/<app id>-siw), sends one frame (kind 1543 as u64 little-endian,
 * the length as u32 little-endian, the working directory and a NUL before each argument) and
 * waits for the one-byte answer. No lock, no configuration, no retries.
 *
 *   zelk-handover-client APP_ID [ARGUMENT]...
 *
 * Exit status 0 when the running copy answered 1. */
#include <gio/gio.h>
#include <gio/gunixsocketaddress.h>
#include <stdio.h>
#include <string.h>

static void put_le(guint8* out, guint64 value, int bytes) {
  for (int i = 0; i < bytes; ++i) out[i] = (guint8)(value >> (8 * i));
}

int main(int argc, char** argv) {
  if (argc < 2) {
    fputs("usage: zelk-handover-client APP_ID [ARGUMENT]...\n", stderr);
    return 2;
  }
  const char* runtime = g_getenv("XDG_RUNTIME_DIR");
  if (runtime == NULL || runtime[0] != '/') {
    fputs("XDG_RUNTIME_DIR is not set\n", stderr);
    return 2;
  }
  char* name = g_strconcat(argv[1], "-siw", NULL);
  char* path = g_build_filename(runtime, name, NULL);

  /* The text: the working directory, then NUL and each argument, argument 0 first. */
  GByteArray* frame = g_byte_array_new();
  guint8 header[12] = {0};
  g_byte_array_append(frame, header, sizeof header);
  char* cwd = g_get_current_dir();
  g_byte_array_append(frame, (const guint8*)cwd, (guint)strlen(cwd));
  for (int i = 0; i < argc; ++i) {
    if (i == 1) continue; /* the application id is the client's own argument */
    const guint8 nul = 0;
    g_byte_array_append(frame, &nul, 1);
    g_byte_array_append(frame, (const guint8*)argv[i], (guint)strlen(argv[i]));
  }
  put_le(frame->data, 1543, 8);
  put_le(frame->data + 8, frame->len - sizeof header, 4);

  GError* error = NULL;
  GSocket* socket = g_socket_new(G_SOCKET_FAMILY_UNIX, G_SOCKET_TYPE_STREAM, G_SOCKET_PROTOCOL_DEFAULT, &error);
  GSocketAddress* address = g_unix_socket_address_new(path);
  int status = 1;
  guint8 answer = 0;
  if (socket != NULL && g_socket_connect(socket, address, NULL, &error)) {
    gsize sent = 0;
    while (sent < frame->len) {
      const gssize n = g_socket_send(socket, (const gchar*)frame->data + sent, frame->len - sent, NULL, &error);
      if (n <= 0) break;
      sent += (gsize)n;
    }
    if (sent == frame->len && g_socket_receive(socket, (gchar*)&answer, 1, NULL, &error) == 1 && answer == 1) {
      status = 0;
    }
  }
  if (status != 0) fprintf(stderr, "no hand-over to %s: %s\n", path, error != NULL ? error->message : "no answer");
  g_clear_error(&error);
  g_clear_object(&address);
  g_clear_object(&socket);
  g_byte_array_unref(frame);
  g_free(cwd);
  g_free(path);
  g_free(name);
  return status;
}
