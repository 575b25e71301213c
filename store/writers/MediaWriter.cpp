/*
 * Gives the writer interfaces their special members out of line; copying or assigning carries no
 * state over.
 */
#include "MediaWriter.h"

namespace av {

MediaWriterListener::~MediaWriterListener() = default;

MediaWriter::MediaWriter() = default;

MediaWriter::MediaWriter(const MediaWriter&) {}

MediaWriter::~MediaWriter() = default;

MediaWriter& MediaWriter::operator=(const MediaWriter&)
{
    return *this;
}

}  // namespace av
