/* The demo product's executable: notes in its folder which version ran, then ends. */
#include <windows.h>

#include <stdio.h>
#include <string.h>

int WINAPI WinMain(HINSTANCE instance, HINSTANCE previous, LPSTR commandLine, int show) {
  char path[MAX_PATH];
  DWORD length = GetModuleFileNameA(NULL, path, MAX_PATH);
  char* slash = strrchr(path, '\\');
  FILE* note;
  (void)instance;
  (void)previous;
  (void)commandLine;
  (void)show;
  if (length == 0 || length >= MAX_PATH || slash == NULL) return 1;
  strcpy(slash + 1, "last-run.txt");
  note = fopen(path, "w");
  if (note == NULL) return 1;
  fprintf(note, "Tarvo %s ran\n", TARVO_VERSION);
  fclose(note);
  return 0;
}
