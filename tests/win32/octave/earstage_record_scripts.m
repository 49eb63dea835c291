function earstage_record_scripts (log, varargin)
  % Runs every Octave test script named in VARARGIN, each in a workspace of
  % its own, with every module call logged to LOG (see earstage_record).
  % Ends in the first script's error, as the test itself would.
  global earstage_record_fid
  earstage_record_fid = fopen (log, 'w');
  if (earstage_record_fid < 0)
    error ('earstage_record_scripts: cannot write %s', log);
  end
  unwind_protect
    for k = 1:numel (varargin)
      run_script (varargin{k});
    end
  unwind_protect_cleanup
    fclose (earstage_record_fid);
    earstage_record_fid = [];
  end_unwind_protect
end

function run_script (name)
  eval (name);
end
