% EARSTAGE_CHAIN  Run a chain of stages over a sound of any length, block by block.
%
%   TAPS = earstage_chain (CHAIN, X, FS)
%   TAPS = earstage_chain (CHAIN, FILE)
%   M = earstage_chain (CHAIN, X, FS, FOLDER)
%   M = earstage_chain (CHAIN, FILE, FOLDER)
%   [..., INFO] = earstage_chain (..., NAME, VALUE, ...)
%
%   Runs the stages of CHAIN one block of samples at a time, each stage
%   carrying its state from block to block, each block of a few channels
%   going through every stage while it is in the cache, the channels spread
%   over the processor's cores. Every tap holds, to the last bit, what the
%   modules called one by one on the whole signal (with the same scalings
%   between them) give, whatever the block length and the threads.
%
%   CHAIN   the chain description: its JSON text, the name of a file that
%           holds it, or a struct that earstage_json writes as that text.
%           Stages: phasorfilt (a designed bank or coefficient rows),
%           levelchirp (on one channel, or a bank of them, one per channel at
%           its centre frequency), ihcpool, ihcpool_param, adaptloop,
%           adaptloop_multi, deadtime, logtrack, softsat, and the glue
%           between them: scale, offset, power, rectify. Taps: any stage's
%           output, in full, as means over frames ("mean_seconds": 0.001
%           for 1 ms means) or every k-th sample. The engine's documentation
%           (docs/engine.md) gives the form.
%   X, FS   samples in memory (frames x channels, a vector is one channel)
%           and their sample rate in Hz; the chain's "input" says whether the
%           channels are averaged or one taken, and the level to scale to.
%   FILE    a sound file in any form that libsndfile reads (WAV in every PCM
%           and float form, FLAC, OGG, AIFF, ...), read block by block.
%   FOLDER  a result folder to write instead of returning the taps: one
%           .npy file per tap and manifest.json, valid after an interrupt or
%           a crash up to its last complete block; earstage_read reads it.
%
%   Options (NAME, VALUE pairs)
%     'block'    samples per block (default 2048)
%     'threads'  threads to run on at most (default 0: the count of
%                earstage_threads); a run takes no more than its chain
%                keeps busy
%     'quiet'    true: no progress line (default false)
%     'resume'   true: continue the run in FOLDER where it stopped
%     'durable'  false: do not flush FOLDER's files to the disk at each
%                commit (a crash of Octave is still survived, a power
%                failure not)
%     'name'     the input's name in the result, for samples X
%
%   TAPS    a struct with one field per tap, named as the tap (the default
%           name of a tap is its stage's id, or "id.output"), each a matrix
%           of ROWS x CHANNELS.
%   M       the result folder's manifest (earstage_read (FOLDER)).
%   INFO    the run: fs, samples, duration (s), seconds (s of work),
%           real_time (the real-time factor), threads, block, taps (names),
%           rates (rows per second), fc (a cell in tap order: each tap's
%           channels' centre frequencies, a row, empty where none are known;
%           M.taps(k).fc in a result folder),
%           stages (ids), stage_seconds (the time of each stage, summed over
%           the threads), chain (the canonical text), input, samples_sha256.
%
%   A run that takes longer than half a second shows a progress line, the
%   sound time done, the total, the real-time factor and the time left,
%   rewritten in place. Ctrl-C stops the run between blocks (within a tenth
%   of a second): a result folder keeps every block done and continues with
%   'resume', true.
%
%   A sound of fewer samples than channels is run as any other (the modules
%   print "More channels than samples?" for such a matrix and return zeros;
%   the chain's input is always one channel, so there is nothing to guess).
%
%   earstage_chain is a native Octave function (build/octave-native, or the
%   Octave package); the MEX build has no chain engine, and this file there
%   only says so.
%
%   Refusals (error identifier earstage_chain:NAME, the message naming the
%   stage, tap, file or option): badChain, unknownStage, badParameter,
%   duplicateName, unknownInput, unknownTap, channelMismatch,
%   sampleRateTooLow (a rate below the lowest that a stage runs at, such as
%   ihcpool's 9080 Hz), unreadableFile, emptyInput, truncatedFile, badRate,
%   noSuchChannel, silentInput, cannotScale, badOption, notEnoughInputs,
%   badCall (values of the wrong kind), outputExists, outputBusy,
%   outputFailed, notResult, outputMismatch, outputDamaged, outOfMemory;
%   and, from the MEX build's help file, nativeOnly.
%
%   Example
%     chain = struct ('earstage_chain', 1, ...
%       'stages', {{struct('stage', 'phasorfilt', 'id', 'bm', 'bank', ...
%                          struct ('flow', 100, 'fhigh', 8000, 'channels', 40)), ...
%                   struct('stage', 'scale', 'factor', 1000), ...
%                   struct('stage', 'ihcpool', 'id', 'cleft')}}, ...
%       'taps', {{struct('of', 'cleft', 'mean_seconds', 0.001)}});
%     fs = 20000;
%     x = 0.02 * sin (2 * pi * 1000 * (0:fs - 1)' / fs);
%     taps = earstage_chain (chain, x, fs);   % taps.cleft: 1000 x 40
function varargout = earstage_chain (varargin)
  error ('earstage_chain:nativeOnly', ...
         'earstage_chain: the chain engine is a native Octave function; add build/octave-native to the path, or pkg load earstage');
end
