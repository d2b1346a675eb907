/* An installed application's socket server thread: pthread_kill cuts its
   recv short, the handler runs on it, and recv reports EINTR. */
#include <stdio.h>
#include <tarnwell.h>
#include <time.h>

static volatile int handled_on_receiver;
static pthread_t receiver;
static int server_end;
static volatile int outcome = -2;

static void on_usr1(int sig) {
  (void)sig;
  handled_on_receiver = pthread_equal(pthread_self(), receiver);
}

static void *receive(void *unused) {
  struct signal_action action = {on_usr1, 0, 0};
  char byte;
  (void)unused;
  _sigaction(SIGUSR1, &action, NULL);
  outcome = recv(server_end, &byte, 1, 0) == -1 && errno == EINTR ? 1 : 0;
  return NULL;
}

int main(void) {
  struct sockaddr_in address = {0};
  socklen_t length = sizeof address;
  int listener = socket(AF_INET, SOCK_STREAM, 0);
  int client, tries;
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = inet_addr("127.0.0.1");
  if (bind(listener, (struct sockaddr *)&address, length) != 0 || listen(listener, 1) != 0 ||
      getsockname(listener, (struct sockaddr *)&address, &length) != 0)
    return 2;
  client = socket(AF_INET, SOCK_STREAM, 0);
  if (connect(client, (struct sockaddr *)&address, length) != 0) return 3;
  server_end = accept(listener, NULL, NULL);
  if (server_end < 0) return 4;
  if (pthread_create(&receiver, NULL, receive, NULL) != 0) return 5;
  /* The first signal may come before the thread waits: it then stays
     pending, and a later one cuts the wait short. */
  for (tries = 0; outcome == -2 && tries < 1000; ++tries) {
    pthread_kill(receiver, SIGUSR1);
    _sleep2(10);
  }
  pthread_join(receiver, NULL);
  printf("recv interrupted: %s, handler on the receiver: %s\n", outcome == 1 ? "yes" : "no",
         handled_on_receiver ? "yes" : "no");
  return outcome == 1 && handled_on_receiver ? 0 : 1;
}
