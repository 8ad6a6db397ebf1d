# pyo: STREAMS overlapping streams of 50 ms grains with a Hann window over a
# mono source (SOURCE.wav, a 220 Hz saw), rendered offline for SECONDS into
# OUT.wav (16-bit). Usage: python3 grain.py STREAMS SECONDS SOURCE OUT
import sys

from pyo import Granulator, HannTable, Phasor, Server, SndTable

streams, seconds, source, out = int(sys.argv[1]), float(sys.argv[2]), sys.argv[3], sys.argv[4]
server = Server(sr=44100, nchnls=1, buffersize=64, duplex=0, audio="offline").boot()
server.recordOptions(dur=seconds, filename=out, fileformat=0, sampletype=0)
table = SndTable(source)
frames = table.getSize()
# the read position sweeps the source at normal speed, as a live input would
position = Phasor(freq=44100 / frames, mul=frames)
grains = Granulator(table, HannTable(), pitch=1, pos=position, dur=0.05, grains=streams, basedur=0.05).out()
server.start()
