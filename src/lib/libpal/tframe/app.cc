// The application frame.
#include "libpal/tframe/app.h"

app g_app;
app_opt g_app_opt;
