#include "media/media_engine.h"

// Writing an edit to the medium is not built yet: nothing is written and the reflect fails,
// so that no caller can mistake it for success.
int CMediaEngine::Reflect() { return 0; }
