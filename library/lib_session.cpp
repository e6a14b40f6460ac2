#include "library/lib_session.h"

LibSession libSession;
