# pyo: a stereo loop over an 11 s take (0.1 s to 11.0 s of SOURCE.wav, two
# channels) at speed 1, forward, with a 50 ms crossfade at the seam, rendered
# offline for SECONDS into OUT.wav (16-bit). Usage: python3 loop.py SECONDS SOURCE OUT
import sys

from pyo import Looper, Server, SndTable

seconds, source, out = float(sys.argv[1]), sys.argv[2], sys.argv[3]
server = Server(sr=44100, nchnls=2, buffersize=64, duplex=0, audio="offline").boot()
server.recordOptions(dur=seconds, filename=out, fileformat=0, sampletype=0)
take = SndTable(source)
loop_seconds = 11.0 - 0.1
# Looper's crossfade is a percentage of the loop's length
crossfade = 100 * 0.05 / loop_seconds
loop = Looper(take, pitch=1, start=0.1, dur=loop_seconds, xfade=crossfade, mode=1, xfadeshape=0).out()
server.start()
