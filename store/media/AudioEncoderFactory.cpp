#include <new>

#include "AudioEncoder.h"
#include "CAudioEncoder.h"
#include "Log.h"

AudioEncoderFactory::AudioEncoderFactory()
{
    startup();
}

AudioEncoderFactory::~AudioEncoderFactory()
{
    cleanup();
}

void AudioEncoderFactory::startup()
{
    CLog::setWriter(CLog::kConsole, CLog::kAll, 0);
    CLog::setWriter(CLog::kDebugger, CLog::kAll, 0);
}

void AudioEncoderFactory::cleanup()
{
    avformat_network_deinit();
}

AudioEncoder* AudioEncoderFactory::create(const char*)
{
    return new (std::nothrow) av::CAudioEncoder();
}

void AudioEncoderFactory::destroy(AudioEncoder* encoder)
{
    if (!encoder) return;
    encoder->closeEncoder();
    delete encoder;
}
