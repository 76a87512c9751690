// The program: one window drawing a turning red triangle with Direct3D 8.
#include "../platform/vcl/Forms.h"
#include "Unit1.h"

int main() {
  Application->Initialize();
  Application->CreateForm(frmD3D);
  Application->Run();
  return 0;
}
