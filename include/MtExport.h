#pragma once

// Every library builds with hidden visibility; only what carries one of these is exported.
#define MT_API __attribute__((visibility("default")))

#define SORVAN_API MT_API
#define DORVANE_API MT_API
#define TAVREL_API MT_API
#define PRANEL_API MT_API
