function stream_bench (mode, module, seconds, channels, with_call)
  % stream_bench ('memory', MODULE, SECONDS, CHANNELS, WITH_CALL): SECONDS
  % one-second blocks of 44.1 kHz through the stream module MODULE, each
  % block's input made afresh (rand) and, with WITH_CALL, run from the state
  % that the block before left; prints "state BYTES" and "outputs BYTES" (one
  % block's signal outputs). bench/hosts/stream.sh measures the process's peak
  % memory with and without the calls.
  %
  % stream_bench ('time', MODULE, SECONDS, CHANNELS): one signal of SECONDS
  % in memory, once through the one-shot module whole and once through
  % MODULE in one-second blocks, three times each in turn; prints "whole T"
  % and "blocks T", the best of each in seconds.
  %
  % The inputs are made from the module table's types: rand signals, the
  % bank of bench/hosts/peak_memory.sh, 44100 Hz, fc 1000 Hz, a coefficient of
  % 0.999, [] for an optional input before the state.
  fs = 44100;
  m = module_table ();
  m = m(strcmp ({m.name}, module));
  [head, tail, vector] = inputs (m, channels, fs);
  % The one-shot module takes the required inputs alone.
  fixed = tail(! cellfun (@isempty, tail));
  width = channels;
  if (vector)
    width = 1;
  end
  whole = regexprep (module, '_stream$', '');
  nout = numel (m.outputs) - 1;
  outs = cell (1, nout + 1);
  switch (mode)
    case 'memory'
      st = [];
      for b = 1:seconds
        x = [];  % one block's input at a time, the one peak_memory.sh subtracts
        x = rand (fs, width);
        if (with_call)
          [outs{:}] = feval (module, head{:}, x, tail{:}, st);
          st = outs{end};
        end
      end
      if (with_call)
        bytes = 0;
        for k = 1:nout
          y = outs{k};
          w = whos ('y');
          bytes += w.bytes;
        end
        w = whos ('st');
        printf ('state %d\noutputs %d\n', w.bytes, bytes);
      end
    case 'time'
      x = rand (seconds * fs, width);
      best = [Inf, Inf];
      for rep = 1:3
        tic;
        [outs{1:nout}] = feval (whole, head{:}, x, fixed{:});
        best(1) = min (best(1), toc);
        outs = cell (1, nout + 1);
        tic;
        st = [];
        for first = 1:fs:rows (x)
          [outs{:}] = feval (module, head{:}, x(first:min (first + fs - 1, end), :), tail{:}, st);
          st = outs{end};
        end
        best(2) = min (best(2), toc);
        outs = cell (1, nout + 1);
      end
      printf ('whole %.6f\nblocks %.6f\n', best(1), best(2));
  end
end

% The inputs before and after the signal, and whether the signal is one
% channel (a vector).
function [head, tail, vector] = inputs (m, channels, fs)
  head = {};
  tail = {};
  vector = false;
  seen = false;
  for in = m.inputs
    if (strcmp (in.type, 'state'))
      break;
    end
    if (in.optional)
      tail{end+1} = [];  % ihcpool_param_stream's parameters: the standard ones
      continue;
    end
    switch ([in.name ':' in.type])
      case 'num:complex', v = complex (rand (channels, 5), rand (channels, 5));
      case 'den:complex', v = complex ([ones(channels, 1), zeros(channels, 4)]);
      case 'fc:scalar', v = 1000;
      case 'a:scalar', v = 0.999;
      otherwise
        if (any (strcmp (in.type, {'vector', 'matrix'})))
          seen = true;
          vector = strcmp (in.type, 'vector');
          continue;
        end
        v = fs;
    end
    if (seen)
      tail{end+1} = v;
    else
      head{end+1} = v;
    end
  end
end
