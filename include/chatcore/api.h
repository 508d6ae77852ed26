#pragma once
// Marks what libchatcore.so exports; everything else in it is hidden.
#define CHATCORE_API __attribute__((visibility("default")))
