-- One step of the Ardour check, run by ardour7-lua (no GUI, "None (Dummy)" backend). The steps
-- hand over through the session on disk, each in its own process:
--   create: a 48 kHz session, a stereo track with a sine generator and FerroWreck on it; saved.
--   set:    loads it, sets knobs through Ardour (FW_SET: "index=value,..."), saves.
--   render: loads it and exports 2 s of the master bus to FW_OUT.
--   preset: loads it, lists the plugin's presets and loads the one labelled FW_PRESET.
--   capture: loads it, writes automation for one knob (FW_AUTOMATE: "index:sample=value,...",
--           played back) and adds a track "Capture" recording the plugin's track; saves.
-- Every step writes what Ardour shows of the plugin to FW_REPORT, one "key=value" per line.

local dir, name = os.getenv ("FW_DIR"), "fwcheck"
local step = os.getenv ("FW_STEP")
local report = io.open (os.getenv ("FW_REPORT"), "w")
local function say (key, value) report:write (key .. "=" .. tostring (value) .. "\n") report:flush () end

if step == "create" then
	create_session (dir, name, 48000)
else
	load_session (dir, name)
end
assert (Session, "no session")
say ("backend", AudioEngine:current_backend_name ())

local track_name = "Tape"
if step == "create" then
	local tracks = Session:new_audio_track (2, 2, nil, 1, track_name, ARDOUR.PresentationInfo.max_order,
	                                        ARDOUR.TrackMode.Normal, true)
	local route = tracks:front ()
	local sine = ARDOUR.LuaAPI.new_plugin (Session, "SinGen", ARDOUR.PluginType.Lua, "")
	assert (not sine:isnil (), "no sine generator")
	route:add_processor_by_index (sine, 0, nil, true)
	ARDOUR.LuaAPI.set_processor_param (sine, 0, tonumber (os.getenv ("FW_FREQUENCY")))
	ARDOUR.LuaAPI.set_processor_param (sine, 1, -18)

	local kind = os.getenv ("FW_TYPE") == "VST3" and ARDOUR.PluginType.VST3 or ARDOUR.PluginType.LV2
	local plugin = ARDOUR.LuaAPI.new_plugin (Session, os.getenv ("FW_PLUGIN"), kind, "")
	assert (not plugin:isnil (), "FerroWreck was not found")
	route:add_processor_by_index (plugin, 1, nil, true)
end

local route = Session:route_by_name (track_name)
local proc = route:nth_plugin (1)
assert (not proc:isnil (), "FerroWreck is not on the track")
local insert = proc:to_insert ()
local plugin = insert:plugin (0)
say ("name", plugin:name ())
say ("instances", insert:get_count ())
say ("inputs", insert:natural_input_streams ():n_audio ())
say ("outputs", insert:natural_output_streams ():n_audio ())

-- The presets Ardour lists for the plugin; FW_PRESET (a label) is loaded.
if step == "preset" then
	local labels = {}
	for record in plugin:get_info ():get_presets (false):iter () do
		table.insert (labels, record.label)
	end
	table.sort (labels)
	say ("presets", table.concat (labels, "|"))
	local record = plugin:preset_by_label (os.getenv ("FW_PRESET"))
	say ("loaded", record ~= nil and plugin:load_preset (record))
end

local set = os.getenv ("FW_SET") or ""
if step == "set" then
	for index, value in string.gmatch (set, "(%d+)=([-%d.e]+)") do
		ARDOUR.LuaAPI.set_processor_param (proc, tonumber (index), tonumber (value))
	end
end

-- The plugin's controls as Ardour lists them: name, range, default and current value.
local n = 0
for i = 0, plugin:parameter_count () - 1 do
	local pid, ok = plugin:nth_parameter (i, true)
	if ok and plugin:parameter_is_input (pid) and plugin:parameter_is_control (pid) then
		local _, d = plugin:get_parameter_descriptor (pid, ARDOUR.ParameterDescriptor ())
		local value = ARDOUR.LuaAPI.get_processor_param (proc, n, true)
		say ("control" .. n, string.format ("%s|%.6g|%.6g|%.6g|%.6g", plugin:parameter_label (pid),
		                                     d[2].lower, d[2].upper, d[2].normal, value))
		n = n + 1
	end
end
say ("controls", n)

if step == "capture" then
	local index, points = string.match (os.getenv ("FW_AUTOMATE"), "(%d+):(.*)")
	local _, list = ARDOUR.LuaAPI.plugin_automation (proc, tonumber (index))
	for at, value in string.gmatch (points, "(%d+)=([-%d.e]+)") do
		list:add (Temporal.timepos_t (tonumber (at)), tonumber (value), false, false)
	end
	local pid = plugin:nth_parameter (tonumber (index), true)
	local control = insert:to_automatable ():automation_control (
		Evoral.Parameter (ARDOUR.AutomationType.PluginAutomation, 0, pid), false)
	control:set_automation_state (ARDOUR.AutoState.Play)
	say ("automated", control:automation_state () == ARDOUR.AutoState.Play)

	-- Its inputs take the plugin track's outputs; it is armed by the session file (Ardour does not
	-- save an arm made here).
	local capture = Session:new_audio_track (2, 2, nil, 1, "Capture", ARDOUR.PresentationInfo.max_order,
	                                         ARDOUR.TrackMode.Normal, true):front ()
	local connected = 0
	for c = 0, 1 do
		local port = capture:input ():audio (c)
		port:disconnect_all ()
		if port:connect (route:output ():audio (c):name ()) == 0 then connected = connected + 1 end
	end
	say ("capture_inputs", connected)
	list, control, capture = nil, nil, nil
end

if step == "render" then
	Session:goto_start ()
	do
		local export = Session:simple_export ()
		export:set_name ("render")
		export:set_folder (os.getenv ("FW_OUT_DIR"))
		export:set_range (0, 2 * 48000)
		assert (export:set_preset ("75969a1c-3133-4694-864b-a1fa50e43348"), "no WAV export preset")
		assert (export:check_outputs (), "export outputs")
		say ("exported", export:run_export ())
	end
else
	say ("saved", Session:save_state ("", false, false, false, false, false))
end

report:close ()
-- Everything the script holds of the session goes before the session does: left to the collector,
-- the route and the export were freed after Session:close had freed what they point into, and one
-- run in four to eight aborted with a corrupted heap (valgrind: reads of freed memory in ~IO and
-- ~PortExportChannel, from ~LuaState).
route, proc, insert, plugin = nil, nil, nil, nil
collectgarbage ()
Session:close ()
