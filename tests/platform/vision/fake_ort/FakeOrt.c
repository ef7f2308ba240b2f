/* A stand-in for the ONNX Runtime library that reports another version. */
#include <stddef.h>
#include <stdint.h>

static const void* get_api(uint32_t version)
{
    (void)version;
    return NULL;
}

static const char* version_string(void)
{
    return "1.16.3";
}

struct ApiBase {
    const void* (*GetApi)(uint32_t);
    const char* (*GetVersionString)(void);
};

static const struct ApiBase base = {get_api, version_string};

const struct ApiBase* OrtGetApiBase(void)
{
    return &base;
}
