#pragma once
// What the edit commands ask of the document beyond what the view reads: the pending edit as
// the edit session drives it. The program's document answers through this; tests give their
// own.
#include "app/edit_session.h"

using CEditDocument = IEditDocument;
